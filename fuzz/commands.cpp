// The page's commands on a real app: the sound thread, the detector service and the port monitor
// running on their doubles, in a folder of their own. Each line of the input is a command name, a
// space and its JSON arguments. A pack folder and a custom folder hold sounds beside files that
// are not sounds, put back before every input; no command may remove those.
//
// Every text argument that looks like a path is moved into the sandbox folder first, so that no
// command reaches a file outside it.
#include "app/commands.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "fuzz_check.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/recording_detector.h"
#include "support/recording_shell.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using tamboro::fuzz::check;

// Files that are no sounds, in folders a removal may reach (a pack's, the store's custom folder, a
// custom folder of the user's that the arguments name as "/mine"), beside sounds; under the root.
constexpr std::string_view kNotSounds[] = {
    "data/sounds/sexy/thesis.docx", "data/sounds/custom/thesis.docx", "paths/mine/thesis.docx",
    "paths/mine/README", "paths/mine/folder.mp3/inside.txt"};
constexpr std::string_view kSounds[] = {"data/sounds/sexy/clap.wav", "paths/mine/caf\xE9.wav",
                                        "paths/mine/\xFF.wav", "paths/mine/\xFE.wav"};

// A tenth of a second of quiet, 8-bit mono at 8 kHz.
std::string short_wav() {
  std::string out = "RIFF";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + 800);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  out += "data";
  u32(800);
  out.append(800, static_cast<char>(0x80));
  return out;
}

struct Sandbox {
  fs::path root;
  std::shared_ptr<tamboro::testing::RecordingShell> shell;
  std::unique_ptr<tamboro::AppState> app;

  Sandbox() {
    // In memory where there is such a folder: every settings change syncs its file to disk.
    std::string name =
        fs::is_directory("/dev/shm") ? "/dev/shm/tamboro-fuzz.XXXXXX" : "/tmp/tamboro-fuzz.XXXXXX";
    check(::mkdtemp(name.data()) != nullptr, "the sandbox folder is made");
    root = name;
    // Relative paths in the arguments land here too.
    check(::chdir(root.c_str()) == 0, "the sandbox is the working folder");
    shell = std::make_shared<tamboro::testing::RecordingShell>(root / "config", root / "data");
    tamboro::AppPlatform platform;
    platform.shell = shell;
    platform.detectors = tamboro::testing::recording_detectors(
        std::make_shared<tamboro::testing::FakeAudioCapture>(),
        std::make_shared<tamboro::testing::DetectorStartLog>());
    platform.open_output = tamboro::testing::FakeAudioOutput::factory_for(
        std::make_shared<tamboro::testing::FakeAudioOutput>());
    platform.sound_options.shuffle_seed = 1;
    // A removed sound goes to one place in the sandbox, each over the one before, so that a long
    // run does not fill the folder.
    platform.sound_options.move_to_trash =
        [trashed = root / "trashed"](const fs::path& file) -> tamboro::Result<void> {
      std::error_code ec;
      fs::rename(file, trashed, ec);
      if (ec) return tamboro::fail(ec.message());
      return {};
    };
    platform.sysfs_root = root / "sys";
    auto started = tamboro::start_app(std::move(platform));
    check(started.has_value(), "the app starts");
    app = std::move(*started);
  }

  // Only what an earlier input removed or replaced, so that an input costs little.
  void put_back_files() {
    for (std::string_view file : kNotSounds) put_back(file, "not a sound");
    for (std::string_view file : kSounds) put_back(file, short_wav());
  }
  void put_back(std::string_view relative, const std::string& bytes) const {
    const fs::path path = root / relative;
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.size()) return;
    fs::remove_all(path, ec);
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  bool exists(std::string_view relative) const {
    std::error_code ec;
    return fs::exists(root / relative, ec);
  }
};

Sandbox* g_sandbox = nullptr;

// At the end of the run the app shuts down as it would (its threads end) and the folder goes.
void remove_sandbox() {
  if (!g_sandbox) return;
  g_sandbox->app.reset();
  std::error_code ec;
  fs::remove_all(g_sandbox->root, ec);
}

// One app for the whole run, as in real use: commands meet the state earlier ones left.
Sandbox& sandbox() {
  if (!g_sandbox) {
    g_sandbox = new Sandbox();
    std::atexit(remove_sandbox);
  }
  return *g_sandbox;
}

// A text with a '/' in it, or "..", could name a place outside the sandbox: it is re-rooted
// there, with every ".." made harmless.
void confine(tamboro::Json& value, const fs::path& root) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.find('/') == std::string::npos && text != "..") return;
    for (std::size_t at; (at = text.find("..")) != std::string::npos;) text.replace(at, 2, "__");
    value = (root / "paths" / fs::path(text).relative_path()).string();
  } else if (value.is_structured()) {
    for (auto& item : value) confine(item, root);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  box.put_back_files();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    auto args = tamboro::parse_json_document(
        space == std::string_view::npos ? std::string_view("{}") : line.substr(space + 1));
    if (!args || !args->is_object()) continue;
    confine(*args, box.root);
    tamboro::dispatch_command(*box.app, name, *args);
  }
  // Wait for the sound thread to have handled everything sent.
  box.app->sound_manager.get_pack_sounds(tamboro::SoundMode::fixed(tamboro::SoundMode::Kind::Fart));
  for (std::string_view file : kNotSounds)
    check(box.exists(file), "a file that is not a listed sound is never removed");
  box.shell->clear_events();
  return 0;
}
