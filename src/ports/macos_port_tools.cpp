/*
 * Runs macOS's own command-line tools, captures what they print and turns the text into one
 * reading per kind of port. poll_macos_port_snapshot drives it: it hands each tool's output, or
 * nothing when the tool failed, to a parser that answers Connected, NotConnected or Unknown. The
 * parsers start no process themselves; the Ethernet one asks for further output through a
 * callback. Missing output becomes Unknown, so a failed tool is not mistaken for an unplugged
 * port.
 */
#include "ports/macos_port_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "util/text.h"

extern char** environ;

namespace tamboro {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts)
    if (contains(text, part)) return true;
  return false;
}

// Reads the pipe to its end.
std::string read_all(int fd) {
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as end of file does, and what was read so far is returned;
    // the caller judges success by the child's exit status.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Spawns the program with its standard streams set up; the child's pid, or nothing.
std::optional<pid_t> spawn_with_stdout(const std::string& program,
                                       const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  // The child starts with no signals blocked, whatever the calling thread blocks.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // The chain stops at the first call that fails, and ok then keeps the spawn from running. The
  // copy that dup2 makes on standard output does not inherit close-on-exec, so it survives into
  // the program while the original pipe descriptors close there.
  bool ok =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) == 0;

  // The array borrows the strings of program and args, which outlive the spawn call. The two extra
  // places are for the program's name in front and the null that ends the list.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the program is an absolute path and PATH plays no part.
  if (ok)
    ok = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return std::nullopt;
  return pid;
}

}  // namespace

// Gives the whole standard output only when the program started, exited by itself with status 0
// and printed valid UTF-8; otherwise nothing. It blocks until the child closes its output and
// ends, with no time limit.
std::optional<std::string> run_macos_command(const std::string& program,
                                             const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  // The parent's copy of the write end must be closed right after the spawn. While it stays open,
  // read_all would wait for an end of file that cannot come.
  std::optional<pid_t> pid = spawn_with_stdout(program, args, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  // Reading comes before waiting: a child that prints more than the pipe holds blocks until
  // someone reads, so waiting first could hang both processes.
  std::string output = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(*pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != *pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!is_valid_utf8(output)) return std::nullopt;
  return output;
}

// Output that names neither source is Unknown rather than NotConnected. If both phrases appear,
// mains power wins because it is tested first.
PortReading macos_charging_reading(const std::optional<std::string>& pmset_output) {
  if (!pmset_output) return PortReading::Unknown;
  std::string text = ascii_lowercase(*pmset_output);
  if (contains(text, "ac power")) return PortReading::Connected;
  if (contains(text, "battery power")) return PortReading::NotConnected;
  return PortReading::Unknown;
}

// An empty report from a tool that succeeded means NotConnected; only absent output means Unknown.
PortReading macos_usb_storage_reading(const std::optional<std::string>& profiler_output) {
  if (!profiler_output) return PortReading::Unknown;
  constexpr std::array<std::string_view, 4> kPhrases = {"mass storage", "usb storage",
                                                        "usb attached scsi", "pendrive"};
  return contains_any(ascii_lowercase(*profiler_output), kPhrases) ? PortReading::Connected
                                                                   : PortReading::NotConnected;
}

PortReading macos_thunderbolt_reading(const std::optional<std::string>& profiler_output) {
  if (!profiler_output) return PortReading::Unknown;
  constexpr std::array<std::string_view, 4> kPhrases = {"device name:", "vendor name:", "dock",
                                                        "hub"};
  return contains_any(ascii_lowercase(*profiler_output), kPhrases) ? PortReading::Connected
                                                                   : PortReading::NotConnected;
}

namespace {

// A real display report nests about five levels; past this depth nothing is looked at, so that a
// report nested thousands of levels deep cannot exhaust the stack.
constexpr int kMaxReportDepth = 64;

// Searches depth first and stops at the first match. In {"SPDisplaysDataType":
// [{"spdisplays_ndrvs": [{…}]}]} the root is depth 0, the outer array 1, the card 2, the inner
// array 3 and the display 4, well inside the limit. Anything below the limit counts as not found.
bool has_external_display(const Json& report, int depth) {
  if (depth > kMaxReportDepth) return false;
  if (report.is_array()) {
    for (const Json& element : report)
      if (has_external_display(element, depth + 1)) return true;
    return false;
  }
  if (!report.is_object()) return false;

  // A missing marker, or one that is not a string, leaves the record counted as not built in.
  auto builtin = report.find("spdisplays_builtin");
  bool is_builtin = builtin != report.end() && builtin->is_string() &&
                    ascii_lowercase(builtin->get_ref<const std::string&>()) == "spdisplays_yes";
  auto name_entry = report.find("_name");
  std::string name =
      name_entry != report.end() && name_entry->is_string() ? name_entry->get<std::string>() : "";
  // A record holding "spdisplays_ndrvs" is a graphics card (named after its model, or
  // "Graphics/Displays") that lists its displays inside; it is searched, but never counts as a
  // display itself, or every Mac would always report an external display.
  bool display_entry = report.contains("spdisplays_resolution") ||
                       report.contains("spdisplays_display_type") ||
                       report.contains("spdisplays_vendor-id");
  if (display_entry && !name.empty() && !is_builtin && name != "Graphics/Displays") return true;

  // The search goes on inside a record that was itself rejected, since a card's displays are
  // nested in it.
  for (const auto& [key, value] : report.items())
    if (has_external_display(value, depth + 1)) return true;
  return false;
}

}  // namespace

bool macos_has_external_display(const Json& report) {
  return has_external_display(report, 0);
}

PortReading macos_external_display_reading(const std::optional<std::string>& profiler_json) {
  if (!profiler_json) return PortReading::Unknown;
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // turns into Unknown. Well-formed JSON without a matching record is NotConnected.
  Json report = Json::parse(*profiler_json, nullptr, /*allow_exceptions=*/false);
  if (report.is_discarded()) return PortReading::Unknown;
  return macos_has_external_display(report) ? PortReading::Connected : PortReading::NotConnected;
}

// Pairs each device line with the latest port line above it. "Hardware Port: USB 10/100 LAN"
// followed by "Device: en7" yields "en7", while a "Wi-Fi" port yields nothing. A device line
// before any port line meets an empty name and is skipped.
std::vector<std::string> macos_ethernet_candidates(std::string_view listing) {
  constexpr std::string_view kPortPrefix = "Hardware Port: ";
  constexpr std::string_view kDevicePrefix = "Device: ";
  constexpr std::array<std::string_view, 3> kWiredWords = {"ethernet", "lan", "thunderbolt"};
  std::vector<std::string> candidates;
  std::string port_name;
  while (!listing.empty()) {
    std::size_t end = listing.find('\n');
    std::string_view line = trim_whitespace(listing.substr(0, end));
    // The last line may lack a newline. Then end is npos, and npos + 1 would wrap to 0 and loop
    // forever, so the whole remainder is dropped instead.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (line.starts_with(kPortPrefix)) {
      // Lowercased to match kWiredWords; the device name below keeps its case, as it is passed on
      // to ifconfig.
      port_name = ascii_lowercase(trim_whitespace(line.substr(kPortPrefix.size())));
    } else if (line.starts_with(kDevicePrefix)) {
      if (contains_any(port_name, kWiredWords))
        candidates.emplace_back(trim_whitespace(line.substr(kDevicePrefix.size())));
    }
  }
  return candidates;
}

bool macos_ifconfig_shows_active_ipv4(std::string_view ifconfig_output) {
  std::string text = ascii_lowercase(ifconfig_output);
  // The space after "inet" keeps "inet6 " lines from matching, so an interface with only IPv6
  // addresses does not count.
  return contains(text, "status: active") && contains(text, "inet ");
}

// A device whose ifconfig call fails is passed over and the next one tried. If none qualifies the
// answer is NotConnected, even when every call failed; Unknown is kept for a missing listing.
PortReading macos_ethernet_reading(
    const std::optional<std::string>& listing,
    const std::function<std::optional<std::string>(const std::string& device)>& ifconfig) {
  if (!listing) return PortReading::Unknown;
  for (const std::string& device : macos_ethernet_candidates(*listing)) {
    auto output = ifconfig(device);
    if (output && macos_ifconfig_shows_active_ipv4(*output)) return PortReading::Connected;
  }
  return PortReading::NotConnected;
}

// The tools run one after another, so the call lasts as long as all of them together. A failure
// affects just its own reading. ifconfig runs once per wired candidate until one is found active.
PortSnapshot poll_macos_port_snapshot(const MacosCommandRunner& run) {
  PortSnapshot snapshot{};
  set_reading(snapshot, PortKind::Charging,
              macos_charging_reading(run("/usr/bin/pmset", {"-g", "batt"})));
  set_reading(snapshot, PortKind::UsbStorage,
              macos_usb_storage_reading(run("/usr/sbin/system_profiler", {"SPUSBDataType"})));
  set_reading(snapshot, PortKind::ExternalDisplay,
              macos_external_display_reading(
                  run("/usr/sbin/system_profiler", {"SPDisplaysDataType", "-json"})));
  set_reading(snapshot, PortKind::Ethernet,
              macos_ethernet_reading(
                  run("/usr/sbin/networksetup", {"-listallhardwareports"}),
                  [&](const std::string& device) { return run("/sbin/ifconfig", {device}); }));
  set_reading(
      snapshot, PortKind::ThunderboltDock,
      macos_thunderbolt_reading(run("/usr/sbin/system_profiler", {"SPThunderboltDataType"})));
  return snapshot;
}

}  // namespace tamboro
