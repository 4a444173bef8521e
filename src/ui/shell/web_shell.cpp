#include "ui/shell/web_shell.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "base/env.h"
#include "base/log.h"
#include "engine/startup_services.h"
#include "base/stop_signals.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/command_intake.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/page_policy.h"
#include "ui/shell/page_scripts.h"

namespace tolvar::ui {

namespace {

constexpr std::string_view kPageRoot = "tolvar://localhost/";
// Enough for every short command, and few enough to stay out of the way.
constexpr std::size_t kCommandThreads = 4;

using Task = std::function<void()>;

// The thread that runs GTK; set once before the shell is built.
std::atomic<std::thread::id> g_main_thread;

// Runs `task` on the main thread: at once when called there, else from the
// loop. Whatever the task holds is released on the main thread too. (GLib's
// own "invoke" would run the task on the calling thread whenever no loop
// owns the context yet, as before the loop starts, and WebKit aborts when
// called from another thread.)
void post_main(Task task) {
  if (std::this_thread::get_id() == g_main_thread.load()) return task();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// From the loop only, never at once: for requests made before it runs.
void post_idle(Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Main thread only.
void finish_request(WebKitURISchemeRequest* request, guint status, const std::string& content_type,
                    std::string body, const Headers& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers, not from the response's MIME type.
  soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [key, value] : headers) soup_message_headers_append(soup_headers, key.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

const Headers& command_headers() { return command_reply_headers(); }

// Main thread only.
void finish_reply(WebKitURISchemeRequest* request, const Reply& reply) {
  switch (reply.form) {
    case Reply::Form::Json:
      finish_request(request, 200, "application/json", reply.body, command_headers());
      break;
    case Reply::Form::Bytes:
      finish_request(request, 200, "application/octet-stream", reply.body, command_headers());
      break;
    case Reply::Form::Rejection:
      finish_request(request, 400, "application/json", reply.body, command_headers());
      break;
  }
}

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Answers one command request, from whichever thread the reply comes; the
// request itself is only touched on the main thread.
class SchemeResponder final : public Responder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  ~SchemeResponder() override {
    // A call dropped unanswered (its task never ran, at exit) still owes the
    // page an answer.
    if (auto* request = request_.exchange(nullptr)) {
      post_main([request] {
        finish_reply(request, Reply{Reply::Form::Rejection, json_text("the command was not run")});
        g_object_unref(request);
      });
    }
  }

  void send(Reply reply) override {
    auto* request = request_.exchange(nullptr);
    if (!request) return;
    post_main([request, reply = std::move(reply)] {
      finish_reply(request, reply);
      g_object_unref(request);
    });
  }

 private:
  std::atomic<WebKitURISchemeRequest*> request_;
};

// Reads at most `limit` + 1 bytes of a request body; any thread, one at a time.
BodyReader stream_reader(GInputStream* stream) {
  auto held = std::shared_ptr<GInputStream>(stream, [](GInputStream* s) {
    if (s) g_object_unref(s);
  });
  return [held](std::size_t limit) -> base::Result<std::string> {
    std::string body;
    if (!held) return body;
    char buffer[16384];
    while (body.size() <= limit) {
      GError* error = nullptr;
      gssize n = g_input_stream_read(held.get(), buffer, sizeof buffer, nullptr, &error);
      if (n < 0) {
        std::string text = error ? error->message : "the body couldn't be read";
        if (error) g_error_free(error);
        return base::fail(text);
      }
      if (n == 0) break;
      body.append(buffer, static_cast<std::size_t>(std::min<gssize>(n, static_cast<gssize>(limit + 1 - body.size()))));
    }
    return body;
  };
}

class WebShell final : public AppHandle, public std::enable_shared_from_this<WebShell> {
 public:
  WebShell(AppContext context, std::vector<RouteEntry> routes, std::shared_ptr<Areas> areas)
      : context_(std::move(context)), routes_(std::move(routes)), areas_(std::move(areas)) {}

  void set_objects(std::shared_ptr<const ShellObjects> objects) { objects_ = std::move(objects); }

  // ---- AppHandle

  bool run_on_main(std::function<void()> task) override {
    if (loop_gone_.load()) return false;
    post_main(std::move(task));
    return true;
  }

  void request_exit(int code) override {
    post_idle([self = shared_from_this(), code] {
      self->exit_code_ = code;
      if (self->loop_running_) gtk_main_quit();
    });
  }

  base::Result<void> make_window(const WindowSettings& settings) override;

  bool emit(const std::string& name, const std::string& payload_json) override {
    if (!event_name_allowed(name)) return false;
    post_main([self = shared_from_this(), name, payload_json] { self->deliver_or_hold(name, payload_json); });
    return true;
  }

  void present_window(std::string_view label) override {
    if (label != "main") return;
    post_main([self = shared_from_this()] {
      if (!self->window_) return;
      GtkWindow* window = GTK_WINDOW(self->window_);
      gtk_window_deiconify(window);
      gtk_widget_show(self->window_);
      gtk_window_present(window);
    });
  }

  void choose_folder(std::string title, std::filesystem::path start,
                     std::function<void(std::optional<std::filesystem::path>)> done) override;
  void evaluate_in_page(std::string script, std::function<void(base::Result<std::string>)> done) override;
  void snapshot_page(std::filesystem::path png, std::function<void(base::Result<void>)> done) override;

  // ---- the run

  void run_loop() {
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<WebShell*>(data);
          on_run_event(self->areas_, self->shared_from_this(), RunEvent{RunEvent::Kind::LoopReady, {}});
          return G_SOURCE_REMOVE;
        },
        this);
    // Ctrl-C or a polite kill closes the window as the user would, so the
    // exit steps still run and the next start doesn't report a crash. The
    // signals come from thread "signals"; the loop is quit on this thread.
    const auto quit_for_stop = [](gpointer data) -> gboolean {
      auto* self = static_cast<WebShell*>(data);
      self->exit_code_ = 0;
      if (self->loop_running_) gtk_main_quit();
      return G_SOURCE_REMOVE;
    };
    base::on_stop_signal([this, quit_for_stop] { g_idle_add_full(G_PRIORITY_HIGH, quit_for_stop, this, nullptr); });
    if (base::stop_requested()) g_idle_add_full(G_PRIORITY_HIGH, quit_for_stop, this, nullptr);
    loop_running_ = true;
    gtk_main();
    base::on_stop_signal({});
    loop_running_ = false;
    loop_gone_.store(true);
  }

  // After the command tasks have stopped: answers still on their way are
  // delivered, then the window and the web engine are taken down here, on
  // the main thread, whoever drops the last handle.
  void take_down() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    if (web_context_) g_object_unref(web_context_);
    web_context_ = nullptr;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    objects_.reset();
  }

 private:
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebShell*>(data)->handle_command(request);
  }
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebShell*>(data)->handle_page_file(request);
  }
  static void on_cover_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebShell*>(data)->handle_cover(request);
  }
  void handle_cover(WebKitURISchemeRequest* request);

  void handle_command(WebKitURISchemeRequest* request);
  // In a task of the command run time.
  void take_command(CommandHead head, std::string name, std::shared_ptr<Responder> responder, const BodyReader& read);
  void handle_page_file(WebKitURISchemeRequest* request);
  void handle_builtin(Call call, bool local_page);

  std::string label_of(WebKitWebView* view) const { return view != nullptr && view == view_ ? "main" : ""; }

  bool page_is_ours() const {
    if (!view_) return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && std::string_view(uri).starts_with(kPageRoot);
  }

  void deliver_or_hold(const std::string& name, const std::string& payload) {
    if (!view_) return;
    if (!page_committed_) {
      held_.emplace_back(name, payload);
      return;
    }
    deliver(name, payload);
  }

  void deliver(const std::string& name, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    auto body = event_delivery_body();
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
        },
        nullptr);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    if (load_event == WEBKIT_LOAD_STARTED) {
      self->page_committed_ = false;
    } else if (load_event == WEBKIT_LOAD_COMMITTED) {
      // The new document exists: what waited goes now, in order.
      self->page_committed_ = true;
      auto held = std::exchange(self->held_, {});
      for (const auto& [name, payload] : held) self->deliver(name, payload);
    } else if (load_event == WEBKIT_LOAD_FINISHED && !self->first_load_done_) {
      // The first page is there: background work may begin shortly, and
      // the next frame the view draws is the page's first paint.
      self->first_load_done_ = true;
      engine::start_quiet_gate_timer();
      self->first_paint_handler_ = g_signal_connect_after(self->view_, "draw", G_CALLBACK(on_first_draw), self);
    }
  }

  static gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    base::startup_mark("first paint");
    g_signal_handler_disconnect(widget, self->first_paint_handler_);
    self->first_paint_handler_ = 0;
    return FALSE;
  }

  // Keeps the view on our own pages; see page_policy.h.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    if (uri != nullptr && navigation_policy(uri) == Navigation::Follow) return FALSE;
    base::log_line(fmt::format("ui: the page may not go to {}", uri ? uri : "(no address)"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // No page opens a window of its own.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Blocks every http(s) load, then loads the page; the filter is compiled
  // (and kept) in the webview folder.
  void block_network_then_load(WebKitUserContentManager* content, const std::filesystem::path& folder,
                               std::string page) {
    auto filters = (folder / "content-filters").string();
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(filters.c_str());
    auto rules = blocked_loads_rules();
    GBytes* bytes = g_bytes_new_static(rules.data(), rules.size());
    struct Pending {
      std::shared_ptr<WebShell> self;
      WebKitUserContentManager* content;
      std::string page;
    };
    webkit_user_content_filter_store_save(
        store, "tolvar-no-network", bytes, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          WebKitUserContentFilter* filter =
              webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
          if (filter) {
            webkit_user_content_manager_add_filter(pending->content, filter);
            webkit_user_content_filter_unref(filter);
          } else {
            base::log_line(fmt::format("ui: http(s) loads can't be blocked: {}", error ? error->message : "no filter"));
            if (error) g_error_free(error);
          }
          g_object_unref(pending->content);
          if (pending->self->view_) webkit_web_view_load_uri(pending->self->view_, pending->page.c_str());
        },
        new Pending{shared_from_this(), WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)), std::move(page)});
    g_bytes_unref(bytes);
    g_object_unref(store);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    bool allowed = on_run_event(self->areas_, self->shared_from_this(), RunEvent{RunEvent::Kind::CloseRequested, "main"});
    return allowed ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->loop_running_) gtk_main_quit();
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    on_run_event(self->areas_, self->shared_from_this(), RunEvent{RunEvent::Kind::Focused, "main"});
    return FALSE;
  }

  AppContext context_;
  std::vector<RouteEntry> routes_;
  std::shared_ptr<Areas> areas_;
  std::shared_ptr<const ShellObjects> objects_;

  // Main thread only.
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loop_running_ = false;
  bool page_committed_ = false;
  bool first_load_done_ = false;
  gulong first_paint_handler_ = 0;
  std::deque<std::pair<std::string, std::string>> held_;
  int exit_code_ = 0;

  std::atomic<bool> loop_gone_{false};
};

// ---- cover pictures

namespace {

// Main thread only. A picture carries its type and cache policy; a 404 only
// what the server gave it.
void finish_cover(WebKitURISchemeRequest* request, CoverResponse answer) {
  auto* owned = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  }
  if (!answer.cache_control.empty()) soup_message_headers_append(headers, "Cache-Control", answer.cache_control.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Holds a reference on the request until its one answer is finished on the
// main thread; a request dropped unanswered still gets its 404.
class CoverAnswer {
 public:
  explicit CoverAnswer(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~CoverAnswer() { send(CoverResponse{}); }
  CoverAnswer(const CoverAnswer&) = delete;
  CoverAnswer& operator=(const CoverAnswer&) = delete;

  void send(CoverResponse answer) {
    auto* request = request_.exchange(nullptr);
    if (!request) return;
    post_main([request, answer = std::move(answer)]() mutable {
      finish_cover(request, std::move(answer));
      g_object_unref(request);
    });
  }

 private:
  std::atomic<WebKitURISchemeRequest*> request_;
};

}  // namespace

void WebShell::handle_cover(WebKitURISchemeRequest* request) {
  std::shared_ptr<CoverServer> server = areas_ ? areas_->core.covers : nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (!server || !uri) {
    if (uri) g_uri_unref(uri);
    finish_cover(request, CoverResponse{});
    return;
  }
  // Only the path and the query count, as written (not percent-decoded).
  const char* path = g_uri_get_path(uri);
  const char* query = g_uri_get_query(uri);
  const std::string path_text = path ? path : "";
  const std::string query_text = query ? query : "";
  g_uri_unref(uri);
  auto answer = std::make_shared<CoverAnswer>(request);
  serve_cover_request(server, path_text, query_text,
                      [answer](CoverResponse response) { answer->send(std::move(response)); });
}

base::Result<void> WebShell::make_window(const WindowSettings& settings) {
  if (window_) return base::fail("the main window exists already");

  std::error_code ec;
  std::filesystem::create_directories(settings.data_folder, ec);
  auto data = settings.data_folder.string();
  auto cache = (settings.data_folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!web_context_) return base::fail("the web engine couldn't be started");

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {"tolvar", "ipc", "tolvar-cover"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_, "tolvar", on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "ipc", on_ipc_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "tolvar-cover", on_cover_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& source : {settings.init_script, std::string(event_receiver_script())}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  auto* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
  view_ = WEBKIT_WEB_VIEW(view_widget);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_),
                                              devtools_enabled(base::process_env()) ? TRUE : FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                     settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  auto rule = fmt::format("window {{ background-color: rgb({}, {}, {}); }}", settings.background.red,
                          settings.background.green, settings.background.blue);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);

  block_network_then_load(content, settings.data_folder, std::string(kPageRoot) + settings.page);
  g_object_unref(content);
  gtk_widget_show_all(window_);
  return {};
}

void WebShell::handle_page_file(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !std::string_view(uri).starts_with(kPageRoot)) {
    finish_request(request, 404, "text/plain", "not found", {});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetFile* file = context_.assets.find(path ? path : "/");
  if (!file) {
    finish_request(request, 404, "text/plain", "not found", {});
    return;
  }
  auto bytes = inflate_asset(*file);
  if (!bytes) {
    base::log_line(fmt::format("ui: {}", bytes.error().chain()));
    finish_request(request, 500, "text/plain", "damaged", {});
    return;
  }
  Headers headers;
  if (file->mime.starts_with("text/html")) {
    headers.emplace_back("Content-Security-Policy", context_.config.content_security_policy);
  }
  finish_request(request, 200, std::string(file->mime), std::move(*bytes), headers);
}

void WebShell::handle_command(WebKitURISchemeRequest* request) {
  // Only the head is looked at here; the body is read and parsed in a task.
  CommandHead head;
  head.window = label_of(webkit_uri_scheme_request_get_web_view(request));
  if (view_ && !head.window.empty()) {
    if (const char* uri = webkit_web_view_get_uri(view_)) head.page_uri = uri;
  }
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) head.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) head.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) head.content_type = type;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* key = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &key, &value)) head.headers.emplace_back(key, value);
  }

  auto screened = screen_command(head);
  if (auto* reply = std::get_if<DirectReply>(&screened)) {
    finish_request(request, reply->status, reply->content_type, std::move(reply->body), reply->headers);
    return;
  }
  std::string name = std::move(std::get<Accepted>(screened).name);
  auto responder = std::make_shared<SchemeResponder>(request);
  BodyReader read = stream_reader(webkit_uri_scheme_request_get_http_body(request));
  objects_->tasks->spawn([self = shared_from_this(), head = std::move(head), name = std::move(name),
                          responder = std::move(responder), read = std::move(read)]() mutable {
    self->take_command(std::move(head), std::move(name), std::move(responder), read);
  });
}

void WebShell::take_command(CommandHead head, std::string name, std::shared_ptr<Responder> responder,
                            const BodyReader& read) {
  auto args = read_command(head, name, read);
  if (!args) return responder->send(Reply{Reply::Form::Rejection, json_text(args.error().text())});
  auto call = std::visit(
      [&](auto&& value) { return Call(name, head.window, std::move(value), objects_, responder); },
      std::move(args->value));
  if (name.starts_with("plugin:")) {
    // The built-in commands work the window: on its own thread.
    post_main([self = shared_from_this(), call = std::make_shared<Call>(std::move(call))]() mutable {
      self->handle_builtin(std::move(*call), self->page_is_ours());
    });
    return;
  }
  if (!route_command(routes_, std::move(call))) {
    responder->send(Reply{Reply::Form::Rejection, json_text(command_not_found(name))});
  }
}

void WebShell::handle_builtin(Call call, bool local_page) {
  const std::string name = call.name();
  if (!plugin_call_allowed(context_.authority, name, call.window(), local_page)) {
    return call.reject(fmt::format("{} not allowed on window \"{}\"", name, call.window()));
  }
  if (name == "plugin:app|version") return call.reply_value(nlohmann::json(version_text(context_.identity.version)));
  if (name == "plugin:app|name") return call.reply_value(nlohmann::json(context_.identity.name));
  if (name == "plugin:app|identifier") return call.reply_value(nlohmann::json(context_.config.identifier));
  if (window_ && call.window() == "main") {
    if (name == "plugin:window|close") {
      gtk_window_close(GTK_WINDOW(window_));
      return call.reply_null();
    }
    if (name == "plugin:window|minimize") {
      gtk_window_iconify(GTK_WINDOW(window_));
      return call.reply_null();
    }
    if (name == "plugin:window|toggle_maximize") {
      GtkWindow* window = GTK_WINDOW(window_);
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return call.reply_null();
    }
  }
  call.reject(command_not_found(name));
}

namespace {

// Answers the folder dialog's caller exactly once: with the choice, or with
// none when the dialog never ran (the loop was gone) or was cancelled.
class FolderAnswer {
 public:
  explicit FolderAnswer(std::function<void(std::optional<std::filesystem::path>)> done) : done_(std::move(done)) {}
  ~FolderAnswer() { give(std::nullopt); }
  FolderAnswer(const FolderAnswer&) = delete;
  FolderAnswer& operator=(const FolderAnswer&) = delete;
  void give(std::optional<std::filesystem::path> folder) {
    if (auto done = std::exchange(done_, {})) done(std::move(folder));
  }

 private:
  std::function<void(std::optional<std::filesystem::path>)> done_;
};

}  // namespace

void WebShell::choose_folder(std::string title, std::filesystem::path start,
                             std::function<void(std::optional<std::filesystem::path>)> done) {
  auto answer = std::make_shared<FolderAnswer>(std::move(done));
  if (loop_gone_.load()) return;  // the answer's end says none
  post_main([self = shared_from_this(), title = std::move(title), start = std::move(start), answer]() mutable {
    GtkWindow* parent = self->window_ ? GTK_WINDOW(self->window_) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    auto* held = new std::shared_ptr<FolderAnswer>(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto& answer = *static_cast<std::shared_ptr<FolderAnswer>*>(data);
          std::optional<std::filesystem::path> folder;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              folder = std::filesystem::path(name);
              g_free(name);
            }
          }
          answer->give(std::move(folder));
          g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FolderAnswer>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void WebShell::evaluate_in_page(std::string script, std::function<void(base::Result<std::string>)> done) {
  post_main([self = shared_from_this(), script = std::move(script), done = std::move(done)]() mutable {
    if (!self->view_) return done(base::fail("no page"));
    auto* heap = new std::function<void(base::Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(base::Result<std::string>)>> done(
              static_cast<std::function<void(base::Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "no value";
            if (error) g_error_free(error);
            return (*done)(base::fail(text));
          }
          char* text = jsc_value_to_string(value);
          std::string out = text ? text : "";
          g_free(text);
          g_object_unref(value);
          (*done)(out);
        },
        heap);
  });
}

void WebShell::snapshot_page(std::filesystem::path png, std::function<void(base::Result<void>)> done) {
  post_main([self = shared_from_this(), png = std::move(png), done = std::move(done)]() mutable {
    if (!self->view_) return done(base::fail("no page"));
    struct Pending {
      std::filesystem::path png;
      std::function<void(base::Result<void>)> done;
    };
    webkit_web_view_get_snapshot(
        self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            std::string text = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            return pending->done(base::fail(text));
          }
          cairo_status_t status = cairo_surface_write_to_png(surface, pending->png.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) return pending->done(base::fail(cairo_status_to_string(status)));
          pending->done({});
        },
        new Pending{std::move(png), std::move(done)});
  });
}

}  // namespace

base::Result<void> run_web_shell(WebShellBuild build) {
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("there is no display to open it on");
  g_main_thread.store(std::this_thread::get_id());

  const WindowIcon& icon = build.context.default_window_icon;
  if (!icon.rgba.empty()) {
    // gdk copies nothing: the pixels live in the icon held by `build` until
    // GTK has made its own copy below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
    g_object_unref(pixbuf);
  }

  auto shell = std::make_shared<WebShell>(std::move(build.context), std::move(build.routes), build.areas);
  auto tasks = std::make_shared<CommandTasks>(kCommandThreads);
  shell->set_objects(std::make_shared<const ShellObjects>(ShellObjects{build.app_state, build.areas, tasks, shell}));

  setup_main_window(shell, std::move(build.setup));
  shell->run_loop();

  // In order: no command starts any more, running ones finish, their
  // answers reach the page's requests, then the window goes.
  tasks->stop();
  shell->take_down();
  return {};
}

}  // namespace tolvar::ui
