#pragma once
// The private sound server of scripts/with-pulseaudio.sh or scripts/with-pipewire.sh as the audio
// tests handle it: shell commands against it (pactl), freezing it, the properties of the streams
// it holds, and a guard against a call that hangs on it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamboro::testing {

// Output of a shell command, or nothing when it failed.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The processes of the private sound stack that a test may stop or kill, each named by the
// variable that names the file where the script keeps its id: the server the app talks to
// (PulseAudio, or PipeWire's PulseAudio server), and on PipeWire the daemon behind it.
inline constexpr const char* kSoundServer = "TAMBORO_SOUND_SERVER_PID_FILE";
inline constexpr const char* kSoundDaemon = "TAMBORO_SOUND_DAEMON_PID_FILE";

// Whether the stack has that process (PulseAudio has no daemon behind its server).
inline bool sound_stack_has(const char* process) {
  return std::getenv(process) != nullptr;
}

// Sends `signal_name` (STOP, CONT, TERM …) to that process; false when there is none.
inline bool signal_sound_process(const char* process, const std::string& signal_name) {
  const char* pid_file = std::getenv(process);
  if (pid_file == nullptr) return false;
  return run("kill -" + signal_name + " \"$(cat '" + std::string(pid_file) + "')\"").has_value();
}

inline bool signal_sound_server(const std::string& signal_name) {
  return signal_sound_process(kSoundServer, signal_name);
}

// The sound server stopped with SIGSTOP, as a server that no longer answers; it runs on once this
// is destroyed.
class FrozenSoundServer {
 public:
  FrozenSoundServer() : frozen_(signal_sound_server("STOP")) {}
  ~FrozenSoundServer() { thaw(); }
  FrozenSoundServer(const FrozenSoundServer&) = delete;
  FrozenSoundServer& operator=(const FrozenSoundServer&) = delete;

  bool frozen() const { return frozen_; }
  void thaw() {
    if (frozen_) signal_sound_server("CONT");
    frozen_ = false;
  }

 private:
  bool frozen_;
};

// The properties of each stream of `kind` ("sink-inputs" or "source-outputs") as pactl lists them.
inline std::vector<std::map<std::string, std::string>> stream_properties(const std::string& kind) {
  std::vector<std::map<std::string, std::string>> streams;
  const auto listed = run("pactl list " + kind);
  if (!listed) return streams;
  std::size_t start = 0;
  while (start < listed->size()) {
    std::size_t end = listed->find('\n', start);
    if (end == std::string::npos) end = listed->size();
    const std::string line = listed->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
      streams.emplace_back();  // "Sink Input #3", "Source Output #1"
      continue;
    }
    const std::size_t equals = line.find(" = \"");
    if (streams.empty() || equals == std::string::npos || line.back() != '"') continue;
    const std::size_t key_start = line.find_first_not_of(" \t");
    streams.back()[line.substr(key_start, equals - key_start)] =
        line.substr(equals + 4, line.size() - equals - 5);
  }
  return streams;
}

// Waits (up to 10 s) until pactl lists a stream of `kind` with every one of `wanted`.
inline bool stream_listed(const std::string& kind,
                          const std::map<std::string, std::string>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    for (const auto& properties : stream_properties(kind)) {
      bool all = true;
      for (const auto& [key, value] : wanted) {
        const auto found = properties.find(key);
        all = all && found != properties.end() && found->second == value;
      }
      if (all) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Runs `call` on a thread of its own and says whether it returned within `guard`, which only
// guards against a hang: what the call needs it must own, as a call that hangs is left behind.
inline bool returns_within(std::function<void()> call,
                           std::chrono::seconds guard = std::chrono::seconds(10)) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> answer = returned->get_future();
  std::thread([call = std::move(call), returned] {
    call();
    returned->set_value();
  }).detach();
  return answer.wait_for(guard) == std::future_status::ready;
}

}  // namespace tamboro::testing
