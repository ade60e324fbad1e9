# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench soak slap-soak tsan fuzz install deb format format-check clean

deps:
	@scripts/install-deps.sh

# Warnings are errors in our own builds only (`make test`, CI), so that a user's build never fails
# on a compiler's false warning. Left unset, the folder keeps what it was configured with.
WARNINGS_AS_ERRORS ?=
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		$(if $(WARNINGS_AS_ERRORS),-DTAMBORO_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tamboro

# The formatting, every test, then the core's unit tests again under ThreadSanitizer.
test: WARNINGS_AS_ERRORS = ON
test: format-check build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory tsan

# desktop_metrics.py runs on Debian's Python, whose GLib bindings its tray watcher uses. What
# depends on the sound server runs on each of SOUND_SERVERS (PulseAudio, and PipeWire with its
# PulseAudio server); e.g. `make bench SOUND_SERVERS=pipewire`.
SOUND_SERVERS ?= pulseaudio pipewire
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks tamboro
	@for b in $(BUILD)/bench/bench_*; do case $$b in *_output_reopen) continue;; esac; \
		echo "== $$b"; scripts/with-pulseaudio.sh $$b; done
	@for s in $(SOUND_SERVERS); do \
		echo "== $(BUILD)/bench/bench_output_reopen on $$s"; \
		scripts/with-$$s.sh $(BUILD)/bench/bench_output_reopen || exit 1; \
		echo "== bench/audio_idle.py on $$s"; \
		scripts/with-$$s.sh python3 bench/audio_idle.py $(BUILD)/tamboro || exit 1; \
		echo "== bench/slap_latency.py on $$s"; \
		scripts/with-$$s.sh python3 bench/slap_latency.py $(BUILD)/tamboro || exit 1; \
		echo "== bench/desktop_metrics.py on $$s"; \
		TAMBORO_SOUND_SERVER=$$s scripts/with-desktop.sh /usr/bin/python3 bench/desktop_metrics.py \
			$(BUILD)/tamboro || exit 1; \
	done
	@echo "== bench/sound_memory.py"
	@scripts/with-pulseaudio.sh python3 bench/sound_memory.py $(BUILD)/tamboro
	@echo "== bench/tray_latency.py"
	@scripts/with-desktop.sh /usr/bin/python3 bench/tray_latency.py $(BUILD)/tamboro

# 200 SIGKILLs of the running app (about 6 minutes): what it leaves on disk after each.
soak: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tamboro
	@scripts/with-pulseaudio.sh python3 bench/kill_soak.py $(BUILD)/tamboro

# Slaps every 1.5 s for SOAK_MINUTES (20) on a private sound server: slaps sent, counted and
# heard, and the app's memory, threads and files over time.
SOAK_MINUTES ?= 20
slap-soak: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tamboro
	@scripts/with-pulseaudio.sh python3 bench/slap_soak.py $(BUILD)/tamboro $(SOAK_MINUTES)

# The programs, desktop entry, AppStream metadata and icons under PREFIX (staged under DESTDIR
# when set), e.g. `make install PREFIX=$$HOME/.local` or `sudo make install`.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, in $(BUILD)/packages.
deb: build
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/packages >/dev/null
	@ls $(BUILD)/packages/*.deb

# The unit tests under ThreadSanitizer, in a build folder of their own. Only what the tests labelled
# unit need is built there (the target unit_tests, tests/CMakeLists.txt): the app, the tools and
# the audio integration tests (whose sound libraries are not instrumented) stay out.
# Optimised as for a quick build, with line tables only: a race's report still names file and
# line, and the build takes a good part less time than at -O2 with full debug information.
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTAMBORO_SANITIZE=thread -DTAMBORO_BUILD_APP=OFF -DTAMBORO_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target unit_tests
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -L unit -E '^analyze_tool$$'

# The fuzz targets of fuzz/ under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, in a
# clang build folder of their own (Debian's clang 19: clang 14 cannot compile std::expected with
# libstdc++ 12). Each runs for FUZZ_SECONDS from its committed inputs (fuzz/seeds/<target>,
# fuzz/regressions/<target>) and the corpus it has grown before ($(BUILD)-fuzz/corpus/<target>),
# on inputs of up to FUZZ_MAX_LEN bytes (longer committed ones are cut); an input that breaks one
# is kept in $(BUILD)-fuzz/findings/, and the run fails once every target has had its turn.
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN ?= 8192
FUZZ_TARGETS = $(sort $(basename $(notdir $(filter-out fuzz/run_inputs.cpp,$(wildcard fuzz/*.cpp)))))
fuzz:
	@scripts/install-tool-deps.sh
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTAMBORO_FUZZ=ON -DTAMBORO_BUILD_APP=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@mkdir -p $(BUILD)-fuzz/findings; failed=""; \
	for t in $(FUZZ_TARGETS); do \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; mkdir -p $(BUILD)-fuzz/corpus/$$t; \
		dict=""; [ -f fuzz/$$t.dict ] && dict="-dict=$(abspath fuzz)/$$t.dict"; \
		seeds=""; [ -d fuzz/seeds/$$t ] && seeds="$(abspath fuzz/seeds)/$$t"; \
		ASAN_OPTIONS=detect_leaks=0 $(BUILD)-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
			-max_len=$(FUZZ_MAX_LEN) -print_final_stats=1 $$dict \
			-artifact_prefix=$(abspath $(BUILD)-fuzz/findings)/$$t- \
			$(abspath $(BUILD)-fuzz/corpus)/$$t $(abspath fuzz/regressions)/$$t $$seeds \
			>$(BUILD)-fuzz/fuzz_$$t.log 2>&1 || failed="$$failed $$t"; \
		grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^(==[0-9]+==ERROR|broken:|SUMMARY)' \
			$(BUILD)-fuzz/fuzz_$$t.log || true; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: findings in$$failed (see $(BUILD)-fuzz/findings/)"; exit 1; fi

# The tracked C++ sources, checked against .clang-format, or formatted in place; not the code a
# script generates (a `generated/` folder), which is as its script writes it.
FORMAT_FILES = $(shell git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
	'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
	':(exclude)src/*/generated/*')
format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES)

format: deps
	@clang-format -i $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-fuzz
