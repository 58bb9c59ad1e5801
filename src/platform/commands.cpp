#include "platform/commands.h"

#include <stdexcept>
#include <utility>

namespace vemra::platform {
namespace {

using Json = nlohmann::json;

const Json& value_of(const std::map<std::string, Json, std::less<>>& values, const char* key) {
  auto found = values.find(key);
  if (found == values.end()) throw std::logic_error(std::string("argument `") + key + "` was not declared");
  return found->second;
}

}  // namespace

// ---------------------------------------------------------------- CommandArgs

std::int64_t CommandArgs::i64(const char* key) const { return value_of(values_, key).get<std::int64_t>(); }

std::optional<std::int64_t> CommandArgs::optional_i64(const char* key) const {
  const Json& value = value_of(values_, key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::int64_t>();
}

const std::string& CommandArgs::string(const char* key) const {
  return value_of(values_, key).get_ref<const std::string&>();
}

double CommandArgs::number(const char* key) const { return value_of(values_, key).get<double>(); }

std::optional<bool> CommandArgs::optional_bool(const char* key) const {
  const Json& value = value_of(values_, key);
  if (value.is_null()) return std::nullopt;
  return value.get<bool>();
}

void CommandArgs::set(std::string key, nlohmann::json value) { values_.emplace(std::move(key), std::move(value)); }

}  // namespace vemra::platform
