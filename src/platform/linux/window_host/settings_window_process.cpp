#include "platform/linux/window_host/settings_window_process.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/window_host/message_channel.h"
#include "platform/linux/window_host/settings_view_loader.h"
#include "util/log.h"

namespace tamboro {
namespace {

// The descriptor the window process finds its end of the channel on.
constexpr int kChannelFd = 3;
// How long the app waits, when it quits, for its window process to end before it kills it.
constexpr std::chrono::milliseconds kEndLimit{500};

// Ends the window process's main loop: when the app goes, the window has lingered hidden, or a
// signal asks. A GLib source function that stays, for the signals.
gboolean quit_main_loop(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// Runs in the window process before the exec: it ends with the app, however the app ends.
void end_with_parent(gpointer) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

class WindowProcessView final : public SettingsView {
 public:
  WindowProcessView(WindowProcessOptions process, SettingsWindowOptions window,
                    CommandHandler on_command)
      : process_(std::move(process)), window_(window), on_command_(std::move(on_command)) {}

  ~WindowProcessView() override {
    *alive_ = false;
    channel_.reset();  // the window process sees the app go and ends
    if (!pid_) return;
    g_source_remove(child_watch_);
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_spawn_close_pid(pid_);
  }

  void show() override {
    show_retried_ = false;
    request_show();
  }
  void request_show() {
    if (!channel_) {
      if (auto started = start(); !started) {
        log_line("The settings window could not be opened: " + started.error());
        return;
      }
    }
    // Until the window says it is shown: a process that ends meanwhile (it may have been on its
    // way out when asked) is replaced once.
    show_pending_ = true;
    channel_->send(Json{{"show", true}});
  }
  void hide() override {
    show_pending_ = false;
    if (channel_) channel_->send(Json{{"hide", true}});
  }
  bool visible() const override { return visible_; }
  void on_visibility_change(std::function<void(bool)> handler) override {
    on_visibility_ = std::move(handler);
  }
  void on_quit_request(std::function<void()> handler) override { on_quit_ = std::move(handler); }
  void emit(std::string_view event, const Json& payload) override {
    // Without a window process there is no page to tell: a new one asks for everything.
    if (channel_) channel_->send(Json{{"event", event}, {"payload", payload}});
  }
  GtkWindow* window() const override { return nullptr; }

 private:
  // What the watch of one window process needs to tell the view it has ended.
  struct Watch {
    std::shared_ptr<bool> alive;
    WindowProcessView* view;
    static void free(gpointer watch) { delete static_cast<Watch*>(watch); }
  };
  // Reaps a window process, saying why when it did not end of its own accord.
  static void on_ended(GPid pid, gint status, gpointer watch);

  std::filesystem::path program() const;
  Result<void> start();
  void on_message(const Json& message);
  void on_closed(const std::string& reason);
  void set_visible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (on_visibility_) on_visibility_(visible);
  }

  WindowProcessOptions process_;
  SettingsWindowOptions window_;
  CommandHandler on_command_;
  std::function<void(bool)> on_visibility_;
  std::function<void()> on_quit_;
  std::unique_ptr<MessageChannel> channel_;
  GPid pid_ = 0;
  guint child_watch_ = 0;
  // Counts the processes started, so that a reply meant for an earlier one is dropped.
  std::uint64_t generation_ = 0;
  bool visible_ = false;
  bool show_pending_ = false;
  bool show_retried_ = false;  // the pending showing has been given to a new process
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::filesystem::path WindowProcessView::program() const {
  if (!process_.program.empty()) return process_.program;
  // The program by its name, so that the process is named like the app; once the program has
  // been replaced on disk (an upgrade while running), the link still starts the one running.
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !std::filesystem::exists(self, error)) return "/proc/self/exe";
  return self;
}

Result<void> WindowProcessView::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return fail("no socket pair: " + errno_text(errno));
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  std::vector<std::string> args = {program().string(),
                                   "--window-process=" + std::to_string(kChannelFd),
                                   "--window-linger=" + std::to_string(process_.linger.count())};
  if (window_.automation) args.emplace_back("--automation");
  if (window_.inspector) args.emplace_back("--inspect");
  if (GdkDisplay* display = gdk_display_get_default()) {
    args.emplace_back("--display");
    args.emplace_back(gdk_display_get_name(display));
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const gint source_fds[] = {theirs.get()};
  const gint target_fds[] = {kChannelFd};
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                        end_with_parent, nullptr, -1, -1, -1, source_fds,
                                        target_fds, 1, &pid, nullptr, nullptr, nullptr, &error))
    return fail(error->message);

  // An earlier process that is still ending is reaped by its own watch.
  pid_ = pid;
  child_watch_ = g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, &WindowProcessView::on_ended,
                                        new Watch{alive_, this}, Watch::free);
  ++generation_;
  channel_ = std::make_unique<MessageChannel>(
      std::move(ours), [this](Json message) { on_message(message); },
      [this](std::string reason) { on_closed(reason); });
  return {};
}

void WindowProcessView::on_ended(GPid pid, gint status, gpointer data) {
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_check_wait_status(status, &error) &&
      !(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
    log_line(std::string("The settings window's process ended: ") + error->message);
  g_spawn_close_pid(pid);
  const auto* watch = static_cast<Watch*>(data);
  if (*watch->alive && watch->view->pid_ == pid) {
    watch->view->pid_ = 0;
    watch->view->child_watch_ = 0;
  }
}

void WindowProcessView::on_message(const Json& message) {
  if (message.contains("command")) {
    const auto& name = message["command"];
    const auto& id = message.value("id", Json());
    if (!name.is_string() || !id.is_number_unsigned()) return on_closed("a malformed command");
    Json args = message.value("args", Json::object());
    on_command_(name.get<std::string>(), std::move(args),
                [this, alive = alive_, generation = generation_, id](const Result<Json>& result) {
                  if (!*alive || generation != generation_ || !channel_) return;
                  channel_->send(result ? Json{{"reply", id}, {"result", *result}}
                                        : Json{{"reply", id}, {"error", result.error()}});
                });
  } else if (message.contains("shown")) {
    if (message["shown"] == true) show_pending_ = false;
    set_visible(message["shown"] == true);
  } else if (message.contains("quit")) {
    if (on_quit_) on_quit_();
  }
}

void WindowProcessView::on_closed(const std::string& reason) {
  channel_.reset();
  if (!reason.empty()) {
    log_line("The settings window's process was cut off: " + reason);
    if (pid_) ::kill(pid_, SIGTERM);
  }
  set_visible(false);
  if (std::exchange(show_pending_, false) && !std::exchange(show_retried_, true)) request_show();
}

}  // namespace

MakeSettingsView settings_window_process(WindowProcessOptions process) {
  return
      [process](SettingsWindowOptions options,
                SettingsView::CommandHandler on_command) -> Result<std::unique_ptr<SettingsView>> {
        return std::make_unique<WindowProcessView>(process, options, std::move(on_command));
      };
}

// The window process's side.
int run_window_process(UniqueFd app, SettingsWindowOptions options,
                       std::chrono::milliseconds linger) {
  // This process ends instead of giving back the web process.
  options.release_hidden_page_after = std::chrono::milliseconds::zero();
  std::map<std::uint64_t, SettingsView::Reply> waiting;
  std::uint64_t next_id = 0;
  std::unique_ptr<SettingsView> view;
  guint linger_timer = 0;

  MessageChannel channel(
      std::move(app),
      [&](Json message) {
        if (message.contains("event")) {
          if (view && message["event"].is_string())
            view->emit(message["event"].get<std::string>(), message.value("payload", Json()));
        } else if (message.contains("reply")) {
          if (!message["reply"].is_number_unsigned()) return;
          const auto found = waiting.find(message["reply"].get<std::uint64_t>());
          if (found == waiting.end()) return;
          const SettingsView::Reply reply = std::move(found->second);
          waiting.erase(found);
          if (message.contains("error"))
            reply(fail(message["error"].is_string() ? message["error"].get<std::string>()
                                                    : std::string("failed")));
          else
            reply(message.value("result", Json()));
        } else if (message.contains("show")) {
          if (view) view->show();
        } else if (message.contains("hide")) {
          if (view) view->hide();
        }
      },
      [](std::string) { quit_main_loop(nullptr); });

  auto made =
      load_settings_view(options, [&](std::string cmd, Json args, SettingsView::Reply reply) {
        const std::uint64_t id = next_id++;
        waiting.emplace(id, std::move(reply));
        channel.send(Json{{"command", cmd}, {"args", std::move(args)}, {"id", id}});
      });
  if (!made) {
    log_line(made.error());
    return EXIT_FAILURE;
  }
  view = std::move(*made);

  const auto end_after_linger = [&] {
    // Once: the loop ends, and with it this source's use.
    linger_timer = g_timeout_add(static_cast<guint>(linger.count()), quit_main_loop, nullptr);
  };
  view->on_visibility_change([&](bool visible) {
    channel.send(Json{{"shown", visible}});
    if (linger_timer) g_source_remove(linger_timer);
    linger_timer = 0;
    if (!visible) end_after_linger();
  });
  view->on_quit_request([&] { channel.send(Json{{"quit", true}}); });
  end_after_linger();  // a window never shown ends as a hidden one does

  const guint on_terminate = g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
  const guint on_interrupt = g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
  gtk_main();
  g_source_remove(on_terminate);
  g_source_remove(on_interrupt);
  if (linger_timer) g_source_remove(linger_timer);
  linger_timer = 0;
  view.reset();  // while the channel it may still report to is there
  return EXIT_SUCCESS;
}

}  // namespace tamboro
