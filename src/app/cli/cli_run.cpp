#include "app/cli/cli_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/cli_args.h"
#include "app/cli/cli_format.h"
#include "core/app/paths.h"
#include "core/app/startup.h"
#include "core/commands/history_commands.h"
#include "core/version.h"

namespace vemra::cli {
namespace {

using Json = nlohmann::ordered_json;

int fail(const std::string& message) {
  std::fprintf(stderr, "vemra: %s\n", message.c_str());
  return 1;
}

// The reader of standard output has gone (`vemra list | head`): end as
// every other program in a pipeline does, by SIGPIPE, without a message
// (status 141 in the shell). The session-bus library ignores SIGPIPE for
// the whole process, so the write fails with EPIPE instead of ending the
// command by itself. A socket as standard output (as some programs that
// start commands give) whose reader closes it with our bytes still unread
// fails with ECONNRESET instead: the reader has gone all the same.
bool reader_gone(int error) { return error == EPIPE || error == ECONNRESET; }

[[noreturn]] void end_by_closed_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

bool write_all(std::string_view bytes) {
  if (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
  if (reader_gone(errno)) end_by_closed_pipe();
  return false;
}

int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (reader_gone(errno)) end_by_closed_pipe();
    return fail(std::string("could not write the output: ") + std::strerror(errno));
  }
  return 0;
}

std::string no_entry(std::int64_t id) { return "no entry has id " + std::to_string(id); }

// The store of a data directory, read without a running program: the
// reading methods only, on a read-only connection.
class StoreReader final : public RemoteClient {
 public:
  explicit StoreReader(std::shared_ptr<Database> db) {
    state_.db = std::move(db);
    state_.is_paused = std::make_shared<std::atomic<bool>>(false);
  }
  bool is_running() override { return false; }
  RemoteResult<void> call(std::string_view) override { return std::unexpected(not_running()); }
  RemoteResult<std::string> state_json() override { return std::unexpected(not_running()); }
  RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) override {
    return list_json_of(state_, limit, chars);
  }
  RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) override {
    return search_json_of(state_, query, limit, chars);
  }
  RemoteResult<std::string> text(std::int64_t id) override { return text_of(state_, id); }
  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) override { return image_of(state_, id); }
  RemoteResult<void> copy(std::int64_t) override { return std::unexpected(not_running()); }
  RemoteResult<std::int64_t> add(std::string_view) override { return std::unexpected(not_running()); }
  RemoteResult<bool> remove(std::int64_t) override { return std::unexpected(not_running()); }

 private:
  static RemoteError not_running() { return RemoteError{RemoteErrorKind::not_running, ""}; }
  AppState state_;
};

class Runner {
 public:
  Runner(const CliCommand& command, const CliContext& context) : command_(command), context_(context) {}

  int run() {
    switch (command_.verb) {
      case Verb::help:
        std::fputs(std::string(usage_text()).c_str(), stdout);
        return finish_output();
      case Verb::version:
        std::printf("vemra %s\n", kAppVersion);
        return finish_output();
      default:
        break;
    }
    if (context_.data_dir.empty()) return fail(std::string(kMsgNoDataDir) + ": " + context_.data_dir_error);
    remote_ = context_.connect();
    const bool reading = command_.verb == Verb::list || command_.verb == Verb::search || command_.verb == Verb::get;
    client_ = remote_.get();
    if (!remote_->is_running()) {
      if (!reading) return fail(not_running_message(context_.data_dir));
      const std::filesystem::path store = context_.data_dir / kDatabaseFileName;
      auto db = Database::open_read_only(store);
      if (!db) {
        // SQLite's own messages ("file is not a database") name no file.
        const std::string& text = db.error().text;
        return fail(text.find(store.string()) != std::string::npos
                        ? text
                        : "cannot read the history store " + store.string() + ": " + text);
      }
      store_ = std::make_unique<StoreReader>(std::move(*db));
      client_ = store_.get();
    }
    switch (command_.verb) {
      case Verb::toggle:
        return present("Toggle");
      case Verb::show:
        return present("Show");
      case Verb::hide:
        return simple("Hide");
      case Verb::pause:
        return simple("Pause");
      case Verb::resume:
        return simple("Resume");
      case Verb::status:
        return status();
      case Verb::list:
        return list();
      case Verb::search:
        return search();
      case Verb::get:
        return get();
      case Verb::copy:
        return copy();
      case Verb::add:
        return add();
      case Verb::remove:
        return remove();
      case Verb::clear:
        return clear();
      default:
        return 0;
    }
  }

 private:
  int error(const RemoteError& failure) {
    if (failure.kind == RemoteErrorKind::not_running) return fail(not_running_message(context_.data_dir));
    return fail(failure.message);
  }

  int simple(std::string_view method) {
    auto done = client_->call(method);
    return done ? 0 : error(done.error());
  }

  int present(std::string_view method) {
    auto done = client_->present(method, context_.activation_token);
    return done ? 0 : error(done.error());
  }

  int status() {
    auto state = client_->state_json();
    if (!state) return error(state.error());
    if (command_.json) {
      write_all(*state);
      write_all("\n");
      return finish_output();
    }
    const Json parsed = Json::parse(*state, nullptr, false);
    if (!parsed.is_object()) return fail("the program's answer is not a JSON object");
    std::printf("Vemra %s is running\n", parsed.value("version", std::string()).c_str());
    std::printf("Recording: %s\n", parsed.value("paused", false) ? "paused" : "on");
    std::printf("Entries: %lld\n", static_cast<long long>(parsed.value("entries", std::int64_t{0})));
    std::printf("Store: %s\n", parsed.value("databasePath", std::string()).c_str());
    return finish_output();
  }

  int print_entries(const std::string& json_text) {
    const Json entries = Json::parse(json_text, nullptr, false);
    if (!entries.is_array()) return fail("the list is not a JSON array");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int columns = terminal_columns();
    int id_columns = 1;
    for (const Json& entry : entries) {
      id_columns = std::max(id_columns, static_cast<int>(std::to_string(entry.value("id", std::int64_t{0})).size()));
    }
    for (const Json& entry : entries) {
      const std::string line = entry_line(entry, now, columns, id_columns) + "\n";
      if (!write_all(line)) break;
    }
    return finish_output();
  }

  int list() {
    const std::int64_t limit = command_.limit.value_or(kDefaultListLimit);
    // On a terminal only the first line's start is shown: the texts are cut
    // by the store to a width's worth of characters.
    auto listed = client_->list_json(limit, command_.json ? -1 : terminal_columns());
    if (!listed) return error(listed.error());
    if (command_.json) {
      write_all(*listed);
      write_all("\n");
      return finish_output();
    }
    return print_entries(*listed);
  }

  int search() {
    std::string query;
    for (const std::string& word : command_.words) {
      if (!query.empty()) query += ' ';
      query += word;
    }
    const std::int64_t limit = command_.limit.value_or(kDefaultListLimit);
    auto found = client_->search_json(query, limit, command_.json ? -1 : terminal_columns());
    if (!found) return error(found.error());
    if (command_.json) {
      write_all(*found);
      write_all("\n");
      return finish_output();
    }
    const Json parsed = Json::parse(*found, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("items")) return fail("the search's answer is not a JSON object");
    return print_entries(parsed["items"].dump());
  }

  int get() {
    auto image = client_->image(command_.id);
    if (image) {
      if (::isatty(STDOUT_FILENO)) {
        return fail("entry " + std::to_string(command_.id) +
                    " is an image; send it to a file or a program, e.g. vemra get " + std::to_string(command_.id) +
                    " > image.png");
      }
      write_all(std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
      return finish_output();
    }
    if (image.error().kind == RemoteErrorKind::not_found) return fail(no_entry(command_.id));
    if (image.error().kind != RemoteErrorKind::no_image) return error(image.error());
    auto text = client_->text(command_.id);
    if (!text) {
      if (text.error().kind == RemoteErrorKind::not_found) return fail(no_entry(command_.id));
      return error(text.error());
    }
    write_all(*text);
    return finish_output();
  }

  int copy() {
    auto copied = client_->copy(command_.id);
    if (!copied) {
      if (copied.error().kind == RemoteErrorKind::not_found) return fail(no_entry(command_.id));
      return error(copied.error());
    }
    return 0;
  }

  int add() {
    std::string text;
    if (!command_.words.empty()) {
      for (const std::string& word : command_.words) {
        if (!text.empty()) text += ' ';
        text += word;
      }
    } else {
      if (::isatty(STDIN_FILENO))
        std::fprintf(stderr, "vemra: reading the text from standard input (end with Ctrl+D)\n");
      // A text over the program's limit is not sent (nor kept here): the
      // rest is only counted for the message. The program checks the size
      // of what it gets too.
      const std::size_t keep = kMaxEditedTextBytes;
      std::vector<char> buffer(std::size_t{1} << 16);
      std::size_t total = 0;
      while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        total += got;
        if (total <= keep) text.append(buffer.data(), got);
        if (got < buffer.size()) break;
      }
      if (std::ferror(stdin)) return fail(std::string("could not read standard input: ") + std::strerror(errno));
      if (total > keep) return fail(text_size_error(total).value_or("The text is too large"));
    }
    auto added = client_->add(text);
    if (!added) return error(added.error());
    std::printf("%lld\n", static_cast<long long>(*added));
    return finish_output();
  }

  int remove() {
    auto removed = client_->remove(command_.id);
    if (!removed) return error(removed.error());
    if (!*removed) return fail(no_entry(command_.id));
    return 0;
  }

  int clear() {
    if (!command_.yes) {
      if (!::isatty(STDIN_FILENO)) {
        return fail("clear deletes every entry; add --yes to confirm when standard input is not a terminal");
      }
      std::string count = "every";
      if (auto state = client_->state_json()) {
        const Json parsed = Json::parse(*state, nullptr, false);
        if (parsed.is_object()) count = "all " + std::to_string(parsed.value("entries", std::int64_t{0}));
      }
      std::fprintf(stderr, "Delete %s entries of the history? [y/N] ", count.c_str());
      std::fflush(stderr);
      char answer[16] = {};
      if (std::fgets(answer, sizeof answer, stdin) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
        return fail("nothing was deleted");
      }
    }
    auto cleared = client_->call("Clear");
    return cleared ? 0 : error(cleared.error());
  }

  const CliCommand& command_;
  const CliContext& context_;
  std::unique_ptr<RemoteClient> remote_;
  std::unique_ptr<RemoteClient> store_;
  RemoteClient* client_ = nullptr;
};

}  // namespace

std::string not_running_message(const std::filesystem::path& data_dir) {
  return "Vemra is not running (data directory " + data_dir.string() + ")";
}

std::string activation_token_from(const std::function<const char*(const char*)>& get) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = get(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

int run_cli(std::span<const std::string_view> args, const CliContext& context) {
  auto command = parse_cli(args);
  if (!command) return fail(command.error());
  try {
    Runner runner(*command, context);
    return runner.run();
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

}  // namespace vemra::cli
