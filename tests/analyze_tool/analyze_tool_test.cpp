/*
 * Runs the analysis tool as a child process, the way a user would from a shell, and checks its
 * exit status and what it prints. The program comes from the environment variable TAMBORO_ANALYZE.
 * The audio tests share a synthetic room recording with four knocks, spaced so that the default
 * cooldown swallows one of them; the accelerometer tests write a rendered trace as CSV instead.
 * Output is split into lines, and JSON lines are parsed one by one, so the number of lines is
 * itself the number of slaps or onsets.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/accel_traces.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace tamboro {
namespace {

constexpr int kRate = 44100;

// What one run of the tool left behind. The status stays -1 when the tool was not started or did
// not exit normally, so a check for 0 fails then as well.
struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// In single quotes for the shell. Appended piece by piece: GCC 12 sees a false overlap
// (-Wrestrict) in `"'" + std::string`.
std::string shell_quoted(std::string_view text) {
  // Inside single quotes the shell leaves spaces and `$` alone, so a path with a space stays one
  // argument.
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

// Passes `arguments` to the shell as they are, so callers quote their paths themselves and can put
// several options in one string.
ToolRun analyze(const std::string& arguments) {
  const char* tool = std::getenv("TAMBORO_ANALYZE");
  // Tests outside the fixture have no check of the variable; they fail on the status of -1 this
  // returns.
  if (tool == nullptr) return {};
  ToolRun run;
  FILE* pipe = ::popen((shell_quoted(tool) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  // A line longer than the buffer arrives in pieces, which the appending joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  // Comes after reading to the end of the output: closing the pipe earlier could end the tool by
  // SIGPIPE and spoil its status.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two lines,
// an empty text none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stereo recording of a quiet room with a decaying noise burst in the left channel at each of
// `knock_seconds`.
void write_room(const std::filesystem::path& path, double seconds,
                const std::vector<double>& knock_seconds) {
  // The fixed seed repeats the same noise on each run, so the expected counts do not depend on
  // chance.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const int frames = static_cast<int>(seconds * kRate);
  // Interleaved samples: frame n has its left sample at 2n and its right one at 2n + 1.
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (float& s : samples) s = 0.002f * noise(random);
  for (double at : knock_seconds) {
    const int start = static_cast<int>(at * kRate);
    // A burst lasts 1764 frames (40 ms) and fades with a time constant of 6 ms, so it is down to
    // about a thousandth of its start when it is cut. The second condition keeps a knock near the
    // end inside the recording.
    for (int i = 0; i < kRate / 25 && start + i < frames; ++i) {
      samples[(start + i) * 2] += 0.9f * std::exp(-i / (kRate * 0.006f)) * noise(random);
    }
  }
  // A fatal assertion returns only from the function it stands in, and needs that function to
  // return void; the caller carries on after a failure.
  ASSERT_TRUE(testing::write_audio_file(path, samples, 2, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
}

// Gives each audio test a directory of its own with a freshly written room.wav, four seconds long.
class AnalyzeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable the tests fail rather than being skipped, and no recording is written.
    ASSERT_NE(std::getenv("TAMBORO_ANALYZE"), nullptr) << "TAMBORO_ANALYZE names the tool to test";
    // The gaps matter: 2.3 comes 300 ms after 2.0, inside the default 750 ms, while 3.2 comes 1200
    // ms after 2.0 and counts again.
    write_room(dir_ / "room.wav", 4.0, {1.0, 2.0, 2.3, 3.2});
  }
  // Already quoted for the shell, ready to be joined to the options.
  std::string room() const { return shell_quoted((dir_ / "room.wav").string()); }

  testing::TempDir dir_;
};

TEST_F(AnalyzeTool, JsonListsEverySlapWithItsTime) {
  // The knock at 2.3 s falls inside the cooldown of the one at 2.0 s.
  const ToolRun run = analyze("--json " + room());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = lines_of(run.out);
  const std::vector<double> expected = {1.0, 2.0, 3.2};
  // Fatal, because the loop below uses the line's index to read `expected`.
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto slap = parse_json_document(lines[i]);
    ASSERT_TRUE(slap) << lines[i];
    std::vector<std::string> keys;
    for (const auto& [key, value] : slap->items()) keys.push_back(key);
    // Compares the keys in sequence, so a changed order fails as much as a missing key.
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "rms", "noiseFloor", "crest", "force"}));
    // The time of the 512-frame buffer holding the start of the knock.
    EXPECT_NEAR((*slap)["time"].get<double>(), expected[i], 512.0 / kRate) << lines[i];
    // With the check above, the reported time may be up to one buffer (11.6 ms) early but not
    // late, as a buffer's time is that of its first frame.
    EXPECT_LE((*slap)["time"].get<double>(), expected[i]) << lines[i];
    EXPECT_GT((*slap)["crest"].get<double>(), 1.8);
  }
}

TEST_F(AnalyzeTool, StrictSlapsSayWhyTheyCountedAndWhenTheyWereDecided) {
  const ToolRun run = analyze("--json --analysis strict " + room());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = lines_of(run.out);
  // The same three knocks as without the option: the one at 2.3 s falls to the cooldown here too.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  auto slap = parse_json_document(lines[0]);
  ASSERT_TRUE(slap) << lines[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : slap->items()) keys.push_back(key);
  // The five keys of the plain JSON line come first, followed by the three that strict adds.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "rms", "noiseFloor", "crest", "force", "jumpDb",
                                            "standOutDb", "latencyMs"}));
  // The slap's own start, and a decision within 25 ms of it.
  EXPECT_NEAR((*slap)["time"].get<double>(), 1.0, 0.002);
  EXPECT_LE((*slap)["latencyMs"].get<double>(), 25.0);
  // The text form is run as well, because the summary with the name of the analysis is looked for
  // there.
  const ToolRun text = analyze("--analysis strict " + room());
  EXPECT_NE(text.out.find("cooldown 750 ms, strict analysis)"), std::string::npos) << text.out;
}

TEST_F(AnalyzeTool, OptionsChangeWhatIsHeard) {
  struct Case {
    const char* options;
    std::size_t slaps;
  };
  // A cooldown of 100 ms lets the knock at 2.3 s through, which makes four. One of 2000 ms
  // swallows 2.0 and 2.3 after 1.0, but 3.2 comes 2200 ms later and counts, which makes two. The
  // cases also cover both spellings of a value, `--name value` and `--name=value`, and a bare `--`
  // before the file.
  for (const Case& c :
       {Case{"--cooldown 100", 4}, Case{"--cooldown=2000", 2}, Case{"--sensitivity 0.5", 0},
        Case{"--buffer 256", 3}, Case{"--", 3}, Case{"--analysis=classic", 3},
        Case{"--analysis strict", 3}, Case{"--analysis strict --buffer 4096", 3},
        Case{"--analysis smart", 3}, Case{"--analysis smart --buffer 4096", 3},
        // Long buffers dilute a knock, yet each stays above the sensitivity, also the first,
        // among the 20 buffers of the warm-up.
        Case{"--buffer 4096", 3}}) {
    const ToolRun run = analyze(std::string("--json ") + c.options + " " + room());
    ASSERT_EQ(run.status, 0) << c.options << ": " << run.out;
    EXPECT_EQ(lines_of(run.out).size(), c.slaps) << c.options << ": " << run.out;
  }
}

TEST_F(AnalyzeTool, SmartSlapsAndOnsetsCarryTheirMeasures) {
  const ToolRun slaps = analyze("--json --analysis smart " + room());
  ASSERT_EQ(slaps.status, 0) << slaps.out;
  const std::vector<std::string> lines = lines_of(slaps.out);
  ASSERT_EQ(lines.size(), 3u) << slaps.out;
  auto slap = parse_json_document(lines[0]);
  ASSERT_TRUE(slap) << lines[0];
  EXPECT_LE((*slap)["latencyMs"].get<double>(), 25.0);
  // Fatal, so that the lookups below have an object to look in.
  ASSERT_TRUE((*slap)["features"].is_object()) << lines[0];
  EXPECT_TRUE((*slap)["features"]["periodicity"].is_number()) << lines[0];
  EXPECT_TRUE((*slap)["features"]["score"].is_number()) << lines[0];

  // Every onset, with the cooldown out of the way: the four knocks of the room.
  const ToolRun onsets = analyze("--json --onsets --analysis smart " + room());
  ASSERT_EQ(onsets.status, 0) << onsets.out;
  const std::vector<std::string> onset_lines = lines_of(onsets.out);
  // One more than the three slaps above: the knock at 2.3 s is listed too.
  ASSERT_EQ(onset_lines.size(), 4u) << onsets.out;
  for (const std::string& line : onset_lines) {
    auto onset = parse_json_document(line);
    ASSERT_TRUE(onset) << line;
    // Only the type is checked, as an onset is listed whether or not it was taken for a slap.
    EXPECT_TRUE((*onset)["slap"].is_boolean()) << line;
    EXPECT_EQ((*onset)["loudEnough"], true) << line;
    EXPECT_TRUE((*onset)["burstRms"].is_number()) << line;
    EXPECT_EQ((*onset)["features"].size(), 22u) << line;  // 21 measures and the score
  }

  const ToolRun list = analyze("--list-analyses");
  EXPECT_EQ(list.status, 0);
  // An exact match, so it pins the order, the final newline and the absence of any message on
  // standard error.
  EXPECT_EQ(list.out, "smart\nclassic\nstrict\n");  // the app's default first
}

TEST_F(AnalyzeTool, TextOutputEndsWithASummary) {
  const ToolRun run = analyze(room());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> lines = lines_of(run.out);
  // Three slaps and the summary.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // `rfind` at position 0 tests for a prefix. The knock begins at frame 44100, in the buffer that
  // starts at frame 86 × 512 = 44032, and 44032 / 44100 is 0.998 s.
  EXPECT_EQ(lines[0].rfind("0.998 s  rms=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("noise_floor="), std::string::npos);
  // Four seconds are 176400 frames, or 344.5 buffers of 512; the partly filled last one counts,
  // hence 345.
  EXPECT_EQ(lines[3],
            "3 slaps in 4.000 s of audio (44100 Hz, 2 channels, 345 buffers of 512 frames; "
            "sensitivity 0.075, cooldown 750 ms)");
}

TEST_F(AnalyzeTool, BadInputGetsOneClearLineAndAFailure) {
  // Exists but holds no audio, unlike missing.wav below, which is not there at all; both must be
  // reported as unreadable.
  testing::write_file(dir_ / "notes.wav", "not audio");
  // A few frames of many channels: the longest buffer of them would take gigabytes.
  ASSERT_TRUE(testing::write_audio_file(dir_ / "wide.wav", std::vector<float>(32 * 4, 0.1f), 32,
                                        kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  const std::string wide = "'" + (dir_ / "wide.wav").string() + "'";
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Each message is a fragment that tells the right complaint from another. In `--buffer` followed
  // by the file, the path is taken as the option's value, so the complaint is about the buffer and
  // not about a missing file. The two `--onsets` cases that lack an option leave out one of its
  // two companions each, and after `--` even `--json` is a file name.
  const std::vector<Case> cases = {
      {"", "give an audio file"},
      {"'" + (dir_ / "missing.wav").string() + "'", "Cannot read '"},
      {"'" + (dir_ / "notes.wav").string() + "'", "Cannot read '"},
      {"--sensitivity loud " + room(), "--sensitivity must be"},
      {"--sensitivity 0 " + room(), "--sensitivity must be"},
      // Above zero as a double, zero as the float the analysis uses.
      {"--sensitivity 1e-50 " + room(), "--sensitivity must be"},
      {"--cooldown -5 " + room(), "--cooldown must be"},
      {"--buffer 0 " + room(), "--buffer must be"},
      {"--buffer " + room(), "--buffer must be"},
      {"--speed 2 " + room(), "unknown option '--speed'"},
      {room() + " " + room(), "exactly one audio file"},
      {"--json", "give an audio file"},
      {"--cooldown", "needs a value"},
      {"--json=yes " + room(), "option '--json' takes no value"},
      {"--analysis Strict " + room(), "--analysis must be classic, strict or smart, not 'Strict'"},
      {"--onsets --json " + room(), "--onsets needs --analysis smart and --json"},
      {"--onsets --analysis smart " + room(), "--onsets needs --analysis smart and --json"},
      {"--onsets=1 " + room(), "option '--onsets' takes no value"},
      {"-- --json", "Cannot read '--json'"},
      {"--buffer 1048576 " + wide, "too large"},
  };
  for (const Case& c : cases) {
    const ToolRun run = analyze(c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    // Standard error is merged into the output, so a usage text or a second message would show up
    // as extra lines.
    EXPECT_EQ(lines_of(run.out).size(), 1u) << c.arguments << ": " << run.out;
    EXPECT_EQ(run.out.rfind("tamboro-analyze: ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.arguments << ": " << run.out;
  }
}

// A recorded trace as a user would save one: slaps among a tilt and the lid opened, at 200 Hz.
std::string accelerometer_csv() {
  // The two slaps are 3 s apart, well beyond the cooldown, and of different strength, so that a
  // sensitivity between them can single out the second.
  testing::AccelScene scene;
  scene.add({testing::AccelEvent::Slap, 0.5, 6})
      .add({testing::AccelEvent::Tilt, 1.0, 50, 0.8})
      .add({testing::AccelEvent::Lid, 2.0, 90, 1.0})
      .add({testing::AccelEvent::Slap, 3.5, 9});
  std::string csv = "t,x,y,z\n";
  char line[96];
  for (const AccelSample& s : scene.render(200, 4.0)) {
    // Readings are 5 ms apart, so four decimals write their times without rounding.
    std::snprintf(line, sizeof line, "%.4f,%.4f,%.4f,%.4f\n", s.t, static_cast<double>(s.x),
                  static_cast<double>(s.y), static_cast<double>(s.z));
    csv += line;
  }
  return csv;
}

TEST(AnalyzeToolTest, AnAccelerometerTraceListsItsSlapsAsText) {
  testing::TempDir dir;
  testing::write_file(dir / "trace.csv", accelerometer_csv());
  const ToolRun run = analyze("--accelerometer " + shell_quoted((dir / "trace.csv").string()));
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  // Two slaps and the summary: neither the tilt nor the lid may add a line.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // Each slap at the reading that first reached the threshold, one reading after it began.
  EXPECT_TRUE(lines[0].starts_with("0.505 s  peak=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("3.505 s  peak=")) << lines[1];
  // 800 readings at 200 Hz run from 0 to 799 × 5 ms = 3.995 s, one step short of the 4 s rendered.
  EXPECT_EQ(lines[2],
            "2 slaps in 3.995 s of accelerometer readings (800 at 200 Hz; sensitivity 0.075 = a "
            "jolt of 1.50 m/s², cooldown 750 ms)");
}

TEST(AnalyzeToolTest, AnAccelerometerTraceInJsonAndItsMistakes) {
  testing::TempDir dir;
  testing::write_file(dir / "trace.csv", accelerometer_csv());
  const std::string file = shell_quoted((dir / "trace.csv").string());
  // Four times the default 0.075, and so four times its jolt of 1.50 m/s²: 6 m/s². The `=`
  // spelling of the option is covered here, the spaced one in the test above.
  const ToolRun json = analyze("--json --sensitivity 0.3 --accelerometer=" + file);
  ASSERT_EQ(json.status, 0) << json.out;
  const auto lines = lines_of(json.out);
  ASSERT_EQ(lines.size(), 1u) << json.out;  // only the harder slap reaches 6 m/s²
  const Json slap = Json::parse(lines[0]);
  EXPECT_NEAR(slap["time"].get<double>(), 3.505, 1e-6);
  EXPECT_GT(slap["peak"].get<double>(), 6.0);
  EXPECT_LE(slap["force"].get<double>(), 1.0);

  testing::write_file(dir / "bad.csv", "t,x,y,z\n0,0,0,9.8\n0.1,0,9.8\n");
  // The status is compared exactly here: 1 for a file that cannot be read or understood, 2 for a
  // command line that makes no sense.
  const struct {
    std::string arguments;
    int status;
    std::string said;
  } cases[] = {
      {"--accelerometer " + shell_quoted((dir / "bad.csv").string()), 1,
       "tamboro-analyze: line 3: not four numbers t,x,y,z\n"},
      {"--accelerometer " + shell_quoted((dir / "none.csv").string()), 1,
       "tamboro-analyze: Cannot read '" + (dir / "none.csv").string()},
      {"--accelerometer " + file + " --analysis strict", 2, "are for audio, not --accelerometer"},
      {"--accelerometer " + file + " " + file, 2, "give exactly one file"},
      {"--accelerometer", 2, "option '--accelerometer' needs a value"},
  };
  for (const auto& c : cases) {
    const ToolRun run = analyze(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.arguments << ": " << run.out;
  }
}

}  // namespace
}  // namespace tamboro
