// tamboro-analyze: runs the microphone slap analysis over a recorded audio file, or the
// accelerometer's over a recorded trace, and prints every slap it would report, to see why a slap
// was or was not heard and to choose a sensitivity.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "detector/accel/accel_trace.h"
#include "detector/mic/recording_analysis.h"
#include "util/json.h"

namespace {

using tamboro::RecordingOptions;

constexpr std::string_view kUsage =
    "Usage: tamboro-analyze [--analysis classic|strict|smart] [--sensitivity S] [--cooldown MS]\n"
    "                       [--buffer FRAMES] [--json] [--onsets] [--] FILE\n"
    "       tamboro-analyze --accelerometer FILE [--sensitivity S] [--cooldown MS] [--json]\n"
    "       tamboro-analyze --list-analyses\n"
    "Runs the slap detection over a recording (WAV, FLAC, Ogg Vorbis, MP3) and prints one line\n"
    "per slap it would report, then a summary.\n"
    "  --analysis A      classic (default), strict, which ignores voices and music, or smart,\n"
    "                    which judges each onset's shape\n"
    "  --sensitivity S   rms threshold, more than 0 and at most 1 (default 0.075; lower hears "
    "more)\n"
    "  --cooldown MS     least time between two slaps in milliseconds (default 750)\n"
    "  --buffer FRAMES   frames per analysed buffer, 1 to 1048576 (default 512)\n"
    "  --json            one JSON object per slap per line, no summary\n"
    "  --onsets          with --analysis smart and --json: every onset, with its measures,\n"
    "                    \"loudEnough\" and \"slap\"\n"
    "  --accelerometer FILE  an accelerometer trace instead: CSV with the header t,x,y,z, then\n"
    "                    one reading a line (t in seconds, x, y, z in m/s²)\n"
    "  --list-analyses   the analyses, one a line, the app's default for new settings first\n"
    "  --                the next argument is the file, even if it starts with '-'\n";

// 1048576, a number the usage text above also spells out; change both together.
constexpr std::size_t kMaxBufferFrames = 1 << 20;

// What parse_command makes of the arguments. Sensitivity and cooldown serve both the audio and the
// accelerometer run; the other analysis options concern audio.
struct Command {
  RecordingOptions options;
  bool json = false;
  bool help = false;
  bool list_analyses = false;
  bool accelerometer = false;  // `file` is an accelerometer trace
  // Kept as a flag because the values cannot tell: "--buffer 512" sets the default, yet must still
  // be refused next to --accelerometer.
  bool mic_options = false;    // an option of the microphone's analyses was given
  std::string file;
};

// Reads a finite decimal number that fills the whole text, whatever the locale. "0.1x" fails
// because the parse stops early, and an empty text or a leading space or '+' fails outright. "inf"
// and "nan" do parse, which is why isfinite is checked too.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Reads an unsigned whole number that fills the whole text. "-1" is refused rather than wrapped
// round, as from_chars takes a minus sign for signed types only; "1.5" stops at the point, and a
// number past 64 bits comes back as an error.
std::optional<std::uint64_t> parse_whole(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One option with its value ("--cooldown 100" or "--cooldown=100"); `i` moves past a separate
// value.
tamboro::Result<void> parse_option(std::string_view arg, int argc, char** argv, int& i,
                                   Command& command) {
  std::string_view name = arg;
  std::optional<std::string_view> value;
  // Split at the first '=', so a value may contain more of them: "--accelerometer=a=b.csv" names
  // the file "a=b.csv".
  if (const auto eq = arg.find('='); eq != std::string_view::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
  }
  // parse_command handles the plain spellings itself, so one of these names arriving here came
  // with a value, as in "--json=1".
  if (name == "--json" || name == "--onsets" || name == "--list-analyses") {
    return tamboro::fail("option '" + std::string(name) + "' takes no value");
  }
  // Refused before a value is taken, so an unknown option is reported as such even when it comes
  // last. It also leaves --buffer as the one name the final else below can mean; a new option
  // needs a branch of its own there.
  if (name != "--sensitivity" && name != "--cooldown" && name != "--buffer" &&
      name != "--analysis" && name != "--accelerometer") {
    return tamboro::fail("unknown option '" + std::string(name) + "'");
  }
  // The next argument is taken whatever it looks like: "--cooldown --json" yields the value
  // "--json", which the number check then refuses. "--cooldown=" has a value, an empty one, and
  // does not reach for the next argument. Moving `i` keeps the caller's loop from reading the
  // value again as a file.
  if (!value) {
    if (i + 1 >= argc) return tamboro::fail("option '" + std::string(name) + "' needs a value");
    value = argv[++i];
  }
  if (name == "--accelerometer") {
    // Catches a plain file name given earlier and a repeated --accelerometer. The flag is tested
    // as well because "--accelerometer=" leaves the file name empty. A plain name that comes later
    // is refused by parse_command.
    if (!command.file.empty() || command.accelerometer)
      return tamboro::fail("give exactly one file");
    command.accelerometer = true;
    command.file = std::string(*value);
    return {};
  }
  if (name == "--analysis" || name == "--buffer") command.mic_options = true;
  if (name == "--analysis") {
    // The name goes through the reader for JSON values, so no second table of analysis names is
    // needed here.
    const auto analysis = tamboro::mic_analysis_from_json(tamboro::Json(std::string(*value)));
    if (!analysis) {
      return tamboro::fail("--analysis must be classic, strict or smart, not '" +
                           std::string(*value) + "'");
    }
    command.options.analysis = *analysis;
  } else if (name == "--sensitivity") {
    // Checked as the float the analysis uses: a tiny positive double becomes 0 there.
    const auto s = parse_number(*value);
    // 1e-50 turns into 0 and is refused, while 1.00000001 rounds to exactly 1 and passes. Text
    // that is no number also becomes 0 here, but `s` is tested first.
    const float sensitivity = s ? static_cast<float>(*s) : 0.0f;
    if (!s || !(sensitivity > 0.0f) || sensitivity > 1.0f) {
      return tamboro::fail("--sensitivity must be a number more than 0 and at most 1, not '" +
                           std::string(*value) + "'");
    }
    command.options.sensitivity = sensitivity;
  } else if (name == "--cooldown") {
    // There is no lower bound: 0 is accepted.
    const auto ms = parse_whole(*value);
    if (!ms) {
      return tamboro::fail("--cooldown must be a whole number of milliseconds, not '" +
                           std::string(*value) + "'");
    }
    command.options.cooldown_ms = *ms;
  } else {
    const auto frames = parse_whole(*value);
    // The upper bound is checked on the 64-bit value, before the cast to size_t, so a huge number
    // cannot be cut down to one that looks valid.
    if (!frames || *frames == 0 || *frames > kMaxBufferFrames) {
      return tamboro::fail("--buffer must be a whole number of frames from 1 to " +
                           std::to_string(kMaxBufferFrames) + ", not '" + std::string(*value) +
                           "'");
    }
    command.options.buffer_frames = static_cast<std::size_t>(*frames);
  }
  return {};
}

// Walks the arguments once, then checks the rules that tie options together, so their order on the
// command line does not matter. --help and --list-analyses return at once and need no file, but a
// mistake before them is still reported: "--bogus --help" is an error.
tamboro::Result<Command> parse_command(int argc, char** argv) {
  Command command;
  // Separate from `command.file` being empty, so that an empty argument still counts as the file.
  bool have_file = false;
  bool options_ended = false;  // after "--" every argument is a file name, even "-x" or "--json"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_ended) {
      // Only the first "--" ends the options; a second one is taken as a file name.
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        command.help = true;
        return command;
      }
      if (arg == "--json") {
        command.json = true;
        continue;
      }
      if (arg == "--onsets") {
        command.options.every_onset = true;
        command.mic_options = true;
        continue;
      }
      if (arg == "--list-analyses") {
        command.list_analyses = true;
        return command;
      }
      // Arguments with a single dash, other than -h, are not options and fall through to be the
      // file name. parse_option may advance `i` past a value.
      if (arg.starts_with("--") && arg.size() > 2) {
        auto parsed = parse_option(arg, argc, argv, i, command);
        if (!parsed) return tamboro::fail(parsed.error());
        continue;
      }
    }
    // Two plain names, or a plain name after --accelerometer, end here.
    if (have_file) return tamboro::fail("give exactly one audio file");
    if (command.accelerometer) return tamboro::fail("give exactly one file");
    command.file = std::string(arg);
    have_file = true;
  }
  // Returns before the checks below: the trace's name came with the option, so `have_file` is
  // false. --onsets sets `mic_options` too and is refused here with the rest.
  if (command.accelerometer) {
    if (command.mic_options)
      return tamboro::fail("--analysis, --buffer and --onsets are for audio, not --accelerometer");
    return command;
  }
  if (!have_file) return tamboro::fail("give an audio file to analyse");
  // Classic is the default, so --onsets without --analysis fails here as well.
  if (command.options.every_onset &&
      (!command.json || command.options.analysis != tamboro::MicAnalysis::Smart)) {
    return tamboro::fail("--onsets needs --analysis smart and --json");
  }
  return command;
}

// One slap as a line for people, in one of three layouts depending on which measures it carries.
// The shape sits inside the strict measures, so the fullest layout must be tried first; otherwise
// a slap with a shape would be printed without its periodicity and score. snprintf cuts a line at
// the buffer's end rather than writing past it, so a longer layout may need a larger buffer.
std::string text_line(const tamboro::RecordedSlap& slap) {
  char line[200];
  if (slap.strict && slap.strict->shape) {
    const tamboro::OnsetFeatures& f = slap.strict->onset;
    std::snprintf(line, sizeof line,
                  "%.3f s  rms=%.4f  noise_floor=%.4f  jump=%.1fdB  periodicity=%.2f  "
                  "score=%.1f  force=%.2f  decided after %.1f ms",
                  slap.time_seconds, static_cast<double>(slap.rms),
                  static_cast<double>(slap.noise_floor), static_cast<double>(f.jump_db),
                  static_cast<double>(slap.strict->shape->periodicity()),
                  static_cast<double>(slap.strict->shape->score), static_cast<double>(slap.force),
                  slap.strict->latency_ms);
    return line;
  }
  // Measured onset but no shape: shows how far it stood out instead of a score.
  if (slap.strict) {
    const tamboro::OnsetFeatures& f = slap.strict->onset;
    std::snprintf(line, sizeof line,
                  "%.3f s  rms=%.4f  noise_floor=%.4f  jump=%.1fdB  stand_out=%.1fdB  "
                  "force=%.2f  decided after %.1f ms",
                  slap.time_seconds, static_cast<double>(slap.rms),
                  static_cast<double>(slap.noise_floor), static_cast<double>(f.jump_db),
                  static_cast<double>(f.stand_out_db), static_cast<double>(slap.force),
                  slap.strict->latency_ms);
    return line;
  }
  // Neither is there, so the crest is shown and no decision delay.
  std::snprintf(line, sizeof line, "%.3f s  rms=%.4f  noise_floor=%.4f  crest=%.2f  force=%.2f",
                slap.time_seconds, static_cast<double>(slap.rms),
                static_cast<double>(slap.noise_floor), static_cast<double>(slap.crest),
                static_cast<double>(slap.force));
  return line;
}

// The smart analysis's measures of an onset, by their names.
tamboro::Json shape_json(const tamboro::OnsetShape& shape) {
  tamboro::Json object = tamboro::Json::object();
  // Names and values are paired by index, so the two arrays must keep the same order. The score is
  // not among them and is added by itself.
  for (std::size_t i = 0; i < tamboro::OnsetShape::kCount; ++i) {
    object[std::string(tamboro::OnsetShape::kNames[i])] = tamboro::json_float(shape.values[i]);
  }
  object["score"] = tamboro::json_float(shape.score);
  return object;
}

// One JSON line for an onset whether or not it counted as a slap; "loudEnough" and "slap" tell the
// outcomes apart.
std::string onset_line(const tamboro::MeasuredOnset& onset) {
  tamboro::Json object = tamboro::Json::object();
  object["time"] = onset.onset_seconds;
  object["slap"] = onset.slap;
  // json_float keeps the short text of a float: 0.075f comes out as 0.075, where a plain
  // conversion to double would give 0.07500000298023224. The time is not passed through it.
  object["rms"] = tamboro::json_float(onset.onset.rms);
  object["peak"] = tamboro::json_float(onset.onset.peak);
  object["burstRms"] = tamboro::json_float(onset.onset.burst_rms);
  object["noiseFloor"] = tamboro::json_float(onset.onset.floor_rms);
  object["loudEnough"] = onset.loud_enough;
  object["features"] = shape_json(onset.shape);
  return tamboro::dump_json(object, false);
}

// One JSON line for a slap. The first five keys are there for every slap; "jumpDb", "standOutDb"
// and "latencyMs" need the strict measures, and "features" a shape as well, so a reader must treat
// those four as optional.
std::string json_line(const tamboro::RecordedSlap& slap) {
  tamboro::Json object = tamboro::Json::object();
  object["time"] = slap.time_seconds;
  object["rms"] = tamboro::json_float(slap.rms);
  object["noiseFloor"] = tamboro::json_float(slap.noise_floor);
  object["crest"] = tamboro::json_float(slap.crest);
  object["force"] = tamboro::json_float(slap.force);
  if (slap.strict) {
    const tamboro::OnsetFeatures& f = slap.strict->onset;
    object["jumpDb"] = tamboro::json_float(f.jump_db);
    object["standOutDb"] = tamboro::json_float(f.stand_out_db);
    object["latencyMs"] = slap.strict->latency_ms;
    if (slap.strict->shape) object["features"] = shape_json(*slap.strict->shape);
  }
  return tamboro::dump_json(object, false);
}

std::string summary_line(const tamboro::RecordingReport& report, const RecordingOptions& options) {
  // Classic goes unnamed; another analysis adds a note such as ", strict analysis". The string is
  // a local so that its c_str() stays valid through the snprintf below.
  const std::string analysis_note =
      options.analysis == tamboro::MicAnalysis::Classic
          ? ""
          : ", " + std::string(tamboro::json_name(options.analysis)) + " analysis";
  char line[300];
  std::snprintf(line, sizeof line,
                "%zu slap%s in %.3f s of audio (%d Hz, %d channel%s, %llu buffers of %zu frames; "
                "sensitivity %g, cooldown %llu ms%s)",
                report.slaps.size(), report.slaps.size() == 1 ? "" : "s", report.duration_seconds(),
                report.sample_rate, report.channels, report.channels == 1 ? "" : "s",
                static_cast<unsigned long long>(report.buffers), options.buffer_frames,
                static_cast<double>(options.sensitivity),
                static_cast<unsigned long long>(options.cooldown_ms), analysis_note.c_str());
  return line;
}

// One jolt as JSON or as text. The time shown is that of the onset, not of the decision; the delay
// is the difference in milliseconds, so an onset at 2.000 s decided at 2.012 s gives 12.0 ms.
std::string jolt_line(const tamboro::Jolt& jolt, bool json) {
  if (json) {
    tamboro::Json object = tamboro::Json::object();
    object["time"] = jolt.onset_t;
    object["peak"] = tamboro::json_float(jolt.peak);
    object["force"] = tamboro::json_float(jolt.force);
    object["latencyMs"] = (jolt.t - jolt.onset_t) * 1000.0;
    return tamboro::dump_json(object, false);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%.3f s  peak=%.2f m/s²  force=%.2f  decided after %.1f ms",
                jolt.onset_t, static_cast<double>(jolt.peak), static_cast<double>(jolt.force),
                (jolt.t - jolt.onset_t) * 1000.0);
  return line;
}

// Reads the whole trace, analyses it and prints its slaps, with a summary unless JSON was asked
// for. Returns the exit status: 1 if the trace cannot be read or the output cannot be flushed,
// else 0.
int run_accelerometer(const Command& command) {
  const auto samples = tamboro::read_accel_trace(command.file);
  if (!samples) {
    std::fprintf(stderr, "tamboro-analyze: %s\n", samples.error().c_str());
    return 1;
  }
  const tamboro::TraceReport report = tamboro::analyse_accel_trace(
      *samples, command.options.sensitivity, command.options.cooldown_ms);
  for (const tamboro::Jolt& jolt : report.slaps)
    std::printf("%s\n", jolt_line(jolt, command.json).c_str());
  if (!command.json)
    std::printf(
        "%zu slap%s in %.3f s of accelerometer readings (%zu at %.0f Hz; sensitivity %g "
        "= a jolt of %.2f m/s², cooldown %llu ms)\n",
        report.slaps.size(), report.slaps.size() == 1 ? "" : "s", report.duration_seconds,
        report.samples, report.rate_hz, static_cast<double>(command.options.sensitivity),
        static_cast<double>(tamboro::jolt_threshold_for(command.options.sensitivity)),
        static_cast<unsigned long long>(command.options.cooldown_ms));
  // Output is buffered, so a full disk or closed pipe may show up only at this flush; without the
  // check such a run would end with status 0.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Everything but the exception guard of main.
int run(int argc, char** argv) {
  // A wrong command line ends with status 2, a failed run with 1, so scripts can tell them apart.
  const auto command = parse_command(argc, argv);
  if (!command) {
    std::fprintf(stderr, "tamboro-analyze: %s (see --help)\n", command.error().c_str());
    return 2;
  }
  if (command->help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (command->list_analyses) {
    // The default is printed first and skipped in the loop, so it appears once wherever it stands
    // in the list.
    std::printf("%s\n", std::string(tamboro::json_name(tamboro::kDefaultMicAnalysis)).c_str());
    for (const tamboro::MicAnalysis analysis : tamboro::kMicAnalyses) {
      if (analysis == tamboro::kDefaultMicAnalysis) continue;
      std::printf("%s\n", std::string(tamboro::json_name(analysis)).c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Must come before the audio analysis, which would otherwise be handed the trace.
  if (command->accelerometer) return run_accelerometer(*command);
  const auto report = tamboro::analyse_recording(command->file, command->options);
  if (!report) {
    std::fprintf(stderr, "tamboro-analyze: %s\n", report.error().c_str());
    return 1;
  }
  // Prints onsets in place of slaps and adds no summary. parse_command has already made sure of
  // --json and the smart analysis, so neither is tested again.
  if (command->options.every_onset) {
    for (const tamboro::MeasuredOnset& onset : report->onsets) {
      std::printf("%s\n", onset_line(onset).c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const tamboro::RecordedSlap& slap : report->slaps) {
    const std::string line = command->json ? json_line(slap) : text_line(slap);
    std::printf("%s\n", line.c_str());
  }
  // Left out with --json, so that each output line stays a JSON object.
  if (!command->json) std::printf("%s\n", summary_line(*report, command->options).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Both handlers fall through to status 1, the same as for a recording that cannot be read. Slaps
// are printed after the analysis has returned, so one that throws leaves standard output empty.
int main(int argc, char** argv) {
  // Running out of memory on a long recording, or any other failure, ends with one line.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamboro-analyze: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tamboro-analyze: unexpected failure\n");
  }
  return 1;
}
