// The launcher's shell (same window, page, IPC bridge and admission) over a stand-in back end
// that answers picture reads with a fixed 8 MiB body, so the bench can time the bridge's byte
// transport before the real picture commands exist. Built only with the tests; never shipped.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "main/application.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace {

class Events final : public orvel::app::EventHub {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    if (sink_) sink_(std::string(event), payload);
  }
  ListenerId listen(std::string, Listener) override { return ++last_; }
  void unlisten(ListenerId) override {}
  void set_page_sink(orvel::app::PageEventSink sink) override { sink_ = std::move(sink); }

 private:
  orvel::app::PageEventSink sink_;
  ListenerId last_ = 0;
};

class BytesBackEnd final : public orvel::app::Application {
 public:
  BytesBackEnd() : picture_(8u << 20, '\0') {
    std::mt19937 random(7);
    for (auto& c : picture_) c = static_cast<char>(random());
  }
  void dispatch(orvel::app::CommandCall call, orvel::app::ReplySink reply) override {
    using Kind = orvel::app::CommandReply::Kind;
    if (call.command == "read_minecraft_modpack_image") {
      reply({Kind::resolve, true, picture_});
    } else {
      reply({Kind::resolve, false, "null"});
    }
  }
  orvel::app::EventHub& events() override { return events_; }

 private:
  std::string picture_;
  Events events_;
};

}  // namespace

int main() {
  auto context = orvel::shell::build_context_on_dedicated_thread();
  if (!context) return 101;
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  const char* data = std::getenv("XDG_DATA_HOME");
  orvel::shell::ShellOptions options;
  options.data_root = std::filesystem::path(data ? data : "/tmp") / "orvel-bench-host";
  const char* automation = std::getenv("ORVEL_AUTOMATION");
  options.automation = automation != nullptr && std::string(automation) == "1";
  auto shell = orvel::shell::Shell::open(std::move(*context), std::make_shared<BytesBackEnd>(), {},
                                         std::move(options));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 101;
  }
  (*shell)->run();
  return 0;
}
