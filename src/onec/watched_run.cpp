/*
 * Runs 1cv8 while looking for modal dialogs, which would otherwise hold an unattended run until
 * its time limit, and reports what was on screen. run_enterprise_watched starts the process and
 * hands it to watch as a TreeProcess. watch leaves the polling to watch_loop, which ends on an
 * exit, the overall limit or the dialog limit and returns its findings in a Watch. watch then
 * reads the dialogs' text, kills or releases the process, and builds the result, in that order,
 * since the text can be read only while the windows exist. Process, probe and clock are passed in
 * by reference, so the loop itself touches no system call directly.
 */
#include "onec/watched_run.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"
#include "onec/designer.h"
#include "onec/program_run.h"

namespace tavrin::onec {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

// Time for an answered dialog to close. Looking again sooner could find it still open and count
// the press as failed.
constexpr auto kWaitAfterAnswer = std::chrono::milliseconds(1500);
// Applies to each dialog's part of the summary, not to the whole text.
constexpr std::size_t kSummaryLimit = 500;

class TreeProcess final : public WatchedProcess {
 public:
  explicit TreeProcess(proc::ProcessTree tree) : tree_(std::move(tree)) {}
  proc::Pid pid() const override { return tree_.pid(); }
  std::optional<int> exit_code() override {
    try {
      // A wait of zero seconds serves as a poll: the timeout it throws means the program is still
      // running. Other exceptions pass through to the caller of the loop.
      return proc::wait_stoppable(tree_, Seconds(0));
    } catch (const TimeoutError&) {
      return std::nullopt;
    }
  }
  std::vector<proc::Victim> kill() override { return tree_.kill(); }
  void release() override { tree_.close(); }

 private:
  proc::ProcessTree tree_;
};

enum class StoppedBy { timeout, dialog };

// What the loop saw, for the answer.
struct Watch {
  // When the loop returns, exactly one of exit_code and stopped_by is set; watch relies on this
  // when it reads the exit code.
  std::optional<int> exit_code{};
  std::optional<StoppedBy> stopped_by{};
  // Distinct titles in the order first seen, over the whole run.
  std::vector<std::string> titles_seen{};
  // The latest look only; it supplies titles when the dialogs' text cannot be read.
  std::vector<Dialog> last_dialogs{};
  int confirmed = 0;
  int press_failed = 0;
};

void note_titles(Watch& watch, const std::vector<Dialog>& dialogs) {
  for (const auto& dialog : dialogs)
    if (std::find(watch.titles_seen.begin(), watch.titles_seen.end(), dialog.title) == watch.titles_seen.end())
      watch.titles_seen.push_back(dialog.title);
}

// Compares window handles and not titles, so a new dialog with the same title does not pass for
// the answered one.
bool still_shown(const std::vector<WindowHandle>& answered, const std::vector<Dialog>& now) {
  return std::any_of(now.begin(), now.end(), [&](const Dialog& dialog) {
    return std::find(answered.begin(), answered.end(), dialog.hwnd) != answered.end();
  });
}

// One dialog episode runs from the first look that sees a modal dialog to the
// first that sees none (or to an answer that closed them). Within it at most
// one answer is tried: a dialog that is not the warning about this file gets
// no second attempt and simply runs out its time.
Watch watch_loop(WatchedProcess& process, WindowProbe& probe, WatchClock& clock, const WatchSettings& settings,
                 const std::string& confirm_file) {
  Watch watch;
  const auto started = clock.now();
  bool in_episode = false;
  auto episode_started = started;
  bool attempted = false;
  for (;;) {
    // Checked before the time limit, so a program that finished during the last pause is reported
    // by its exit code and not as a timeout.
    if ((watch.exit_code = process.exit_code())) return watch;
    if (clock.now() - started >= settings.timeout) {
      watch.stopped_by = StoppedBy::timeout;
      return watch;
    }
    auto shown = probe.dialogs(process.pid());
    note_titles(watch, shown);
    watch.last_dialogs = shown;
    if (shown.empty()) {
      in_episode = false;
    } else {
      if (!in_episode) {
        in_episode = true;
        episode_started = clock.now();
        attempted = false;
      }
      // The cap counts answers that closed their dialogs, over the whole run, while attempted
      // limits tries within one episode.
      if (settings.confirm_security_warning && !attempted && watch.confirmed < MAX_CONFIRMATIONS) {
        // Set before the press, so an attempt that finds nothing to press also uses up the
        // episode's one try.
        attempted = true;
        std::vector<WindowHandle> answered;
        for (const auto& dialog : shown) answered.push_back(dialog.hwnd);
        if (probe.confirm_security_warning(process.pid(), confirm_file) > 0) {
          clock.sleep(kWaitAfterAnswer);
          const auto after = probe.dialogs(process.pid());
          note_titles(watch, after);
          if (!still_shown(answered, after)) {
            ++watch.confirmed;
            // Another dialog may already be open here. Ending the episode gives that one its own
            // attempt and a fresh dialog time.
            in_episode = false;
            watch.last_dialogs = after;
            continue;
          }
          // The episode goes on with its original start, so the time spent on the failed press
          // counts towards the dialog limit below.
          ++watch.press_failed;
        }
      }
      // A limit of zero turns this check off. With a limit of 60, a dialog first seen at second 10
      // ends the run at the first look from second 70 on. Dialogs that follow one another with no
      // empty look between them share that time.
      if (settings.dialog_timeout > Seconds(0) && clock.now() - episode_started >= settings.dialog_timeout) {
        watch.stopped_by = StoppedBy::dialog;
        return watch;
      }
    }
    clock.sleep(settings.poll);
  }
}

// Looks in the text and not the title, so dialogs known by title alone do not bring up the advice
// about the security warning.
bool mentions_security(const std::vector<DialogText>& dialogs) {
  return std::any_of(dialogs.begin(), dialogs.end(),
                     [](const DialogText& dialog) { return dialog.text.find(SECURITY_MARK) != std::string::npos; });
}

std::string stopped_text(StoppedBy stopped_by, const WatchSettings& settings, const Watch& watch,
                         const std::vector<DialogText>& captured) {
  if (stopped_by == StoppedBy::timeout) {
    std::string text = fmt::format("1cv8 did not finish within {}s and was killed with its process tree",
                                   seconds_text(settings.timeout));
    // On a timeout a dialog is optional information, so it is mentioned only if one was captured.
    if (!captured.empty()) text += "; it was showing: " + dialog_summary(captured);
    return text;
  }
  std::string text = fmt::format("1cv8 sat on a modal dialog for {}s and was killed with its process tree: {}",
                                 seconds_text(settings.dialog_timeout), dialog_summary(captured));
  if (mentions_security(captured)) {
    // A press that did not close the warning means that confirmation was already on, so the advice
    // to switch it on would be no help.
    text += watch.press_failed > 0
                ? " — the security warning was pressed and did not close; turn the protection against unsafe "
                  "operations off for the infobase user instead"
                : " — this is the platform's protection against unsafe operations asking to open the .epf; pass "
                  "confirm_security_warning=true to answer it for this file, or turn the protection off for the "
                  "infobase user";
  }
  return text;
}

nlohmann::ordered_json dialogs_value(const std::vector<DialogText>& captured) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& dialog : captured) {
    nlohmann::ordered_json entry;
    entry["title"] = dialog.title;
    // Entries made from a title alone leave out both fields instead of showing them empty.
    if (!dialog.text.empty() || !dialog.buttons.empty()) {
      entry["text"] = dialog.text;
      entry["buttons"] = dialog.buttons;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

void WatchClock::sleep(std::chrono::duration<double> pause) { std::this_thread::sleep_for(pause); }

CommandResult watch(WatchedProcess& process, WindowProbe& probe, WatchClock& clock, const WatchSettings& settings,
                    const WatchRequest& request) {
  const auto started = clock.now();
  const Watch watched = watch_loop(process, probe, clock, settings, request.confirm_file);

  std::vector<DialogText> captured;
  std::vector<proc::Victim> killed;
  if (watched.stopped_by) {
    // Has to come before the kill, which takes the windows with it. If no text can be read, the
    // titles from the last look stand in.
    captured = probe.dialog_text(process.pid());
    if (captured.empty())
      for (const auto& dialog : watched.last_dialogs) captured.push_back({.title = dialog.title});
    killed = process.kill();
  } else {
    process.release();
  }

  nlohmann::ordered_json details;
  details["pid"] = process.pid();
  if (watched.stopped_by) {
    auto victims = nlohmann::ordered_json::array();
    for (const auto& victim : killed) victims.push_back({{"pid", victim.pid}, {"image", victim.image}});
    details["killed"] = std::move(victims);
  }
  // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  details["elapsed_sec"] = std::round(Seconds(clock.now() - started).count() * 10) / 10;
  if (watched.stopped_by) details["stopped_by"] = *watched.stopped_by == StoppedBy::timeout ? "timeout" : "dialog";
  // A stopped run shows the dialogs open at the end, with their text if it was read. Otherwise the
  // titles met along the way are listed, including dialogs that were answered or closed by
  // themselves.
  if (watched.stopped_by && !captured.empty())
    details["dialogs"] = dialogs_value(captured);
  else if (!watched.titles_seen.empty())
    details["dialogs_seen"] = watched.titles_seen;
  if (settings.confirm_security_warning) {
    details["security_warning_confirmed"] = watched.confirmed;
    if (watched.press_failed > 0) details["security_warning_press_failed"] = watched.press_failed;
  }

  // A stopped run has no exit code, and an empty optional does not equal 0, so success is false
  // for it. The log is read after the kill or release and holds whatever was written by then.
  CommandResult result{.executed = true,
                       .command = request.display,
                       .returncode = watched.exit_code,
                       .success = watched.exit_code == 0,
                       .log = request.log_file ? read_log(*request.log_file) : std::string(),
                       .details = std::move(details)};
  if (watched.stopped_by) {
    result.error = stopped_text(*watched.stopped_by, settings, watched, captured);
  } else if (*watched.exit_code != 0) {
    const auto log_path = request.log_file ? std::optional(path_to_utf8(*request.log_file)) : std::nullopt;
    result.error = designer_failure_text(*watched.exit_code, result.log, log_path);
  }
  return result;
}

std::string dialog_summary(const std::vector<DialogText>& dialogs) {
  if (dialogs.empty()) return "no dialog text could be read (UI Automation unavailable in this session)";
  std::string summary;
  for (const auto& dialog : dialogs) {
    std::string collapsed;
    // Joins the words with single spaces, so a text spread over several lines fits into a one-line
    // message.
    for (const auto word : split_words(dialog.text)) collapsed += (collapsed.empty() ? "" : " ") + std::string(word);
    const std::string part =
        fmt::format("[{}] {}", dialog.title.empty() ? "?" : dialog.title, collapsed);
    if (!summary.empty()) summary += " | ";
    // Two dialogs come out as "[A] first text | [?] second text", where the question mark stands
    // for an empty title. Trimming drops the blank left after the title when there is no text.
    summary += trim(first_characters(part, kSummaryLimit));
  }
  return summary;
}

// Returns the command unrun when execute is off, before any directory is made or process started.
// The probe is borrowed for the length of the call.
CommandResult run_enterprise_watched(const PlatformInstall& platform, const ProfileRecord& profile, const fs::path& epf,
                                     const std::string& c_param, const std::optional<fs::path>& out_log,
                                     const WatchSettings& settings, WindowProbe& probe) {
  const proc::Argv argv = enterprise_argv(platform, profile, epf, c_param, out_log);
  const std::string command = display(argv);
  if (!settings.execute) return dry_run_result(command);

  if (out_log && out_log->has_parent_path()) fs::create_directories(out_log->parent_path());
  log::get(log::kOnec)->info("run (watched): {}", command);
  // Held in an optional so that the try block covers just the start, while the tree outlives it
  // and is moved into TreeProcess.
  std::optional<proc::ProcessTree> tree;
  try {
    tree.emplace(proc::ProcessTree::start(
        argv, {.command_line = raw_command_line(argv), .quiet = true}));
  } catch (const std::system_error& failure) {
    // Only a missing executable gets the plain message; other start failures keep their system
    // error.
    if (proc::missing_program(failure)) throw OneCError(fmt::format("1C binary not found: {}", argv.front()));
    throw;
  }
  TreeProcess process(std::move(*tree));
  WatchClock clock;
  return watch(process, probe, clock, settings,
               {.display = command, .log_file = out_log, .confirm_file = path_to_utf8(epf.filename())});
}

}  // namespace tavrin::onec
