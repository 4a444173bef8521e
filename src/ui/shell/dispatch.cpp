#include "ui/shell/dispatch.h"

#include <exception>
#include <functional>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "ui/shell/command_tasks.h"

namespace tolvar::ui {

namespace {

// Runs the body once the arguments pass; a failure answers the call instead.
void checked_body(const CommandSpec& spec, void (*body)(Call&), Call& call) {
  if (auto checked = check_args(spec, call); !checked) return call.reject(checked.error().text());
  body(call);
}

void run_in_task(Call call, std::move_only_function<void(Call&)> body) {
  auto tasks = call.shell().tasks;
  tasks->spawn([call = std::move(call), body = std::move(body)]() mutable {
    try {
      body(call);
    } catch (const std::exception& e) {
      base::log_line(fmt::format("ui: the command {} failed: {}", call.name(), e.what()));
      call.reject(e.what());
    } catch (...) {
      base::log_line(fmt::format("ui: the command {} failed", call.name()));
      call.reject("the command failed");
    }
  });
}

}  // namespace

bool dispatch_among(std::span<const CommandEntry> commands, Call call) {
  const std::string_view name = call.name();
  for (const auto& entry : commands) {
    // Length first: most names are ruled out without touching their bytes.
    if (entry.spec.name.size() == name.size() && entry.spec.name == name) {
      if (entry.spec.answered == Answered::AtOnce) {
        checked_body(entry.spec, entry.body, call);
      } else {
        run_in_task(std::move(call), [&spec = entry.spec, body = entry.body](Call& call) {
          checked_body(spec, body, call);
        });
      }
      return true;
    }
  }
  return false;
}

namespace {

using nlohmann::json;

// How a JSON value is named in a decoding failure.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      return fmt::format("string {:?}", value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

template <class T>
constexpr std::string_view expected_name() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else return "f64";
}

// The value as T, or the decoder's reason.
template <class T>
base::Result<T> decode(const json& value) {
  constexpr auto expected = expected_name<T>();
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return base::fail(invalid_type(value, expected));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return base::fail(invalid_type(value, expected));
    return value.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    // Only integer numbers: a fraction or an exponent makes a float.
    if (value.is_number_unsigned()) {
      auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return base::fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
      }
      return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
      auto n = value.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return base::fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
      }
      return static_cast<T>(n);
    }
    return base::fail(invalid_type(value, expected));
  } else {
    if (!value.is_number()) return base::fail(invalid_type(value, expected));
    return static_cast<T>(value.get<double>());
  }
}

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Inner = T;
};

}  // namespace

template <class T>
base::Result<T> arg(const Call& call, std::string_view key) {
  const json* args = call.args();
  if (args == nullptr) {
    return base::fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                  call.name(), key));
  }
  const json* value = nullptr;
  if (args->is_object()) {
    if (auto found = args->find(key); found != args->end()) value = &*found;
  }
  if constexpr (std::is_same_v<T, json>) {
    if (value == nullptr) return base::fail(fmt::format("command {} missing required key {}", call.name(), key));
    return *value;
  } else if constexpr (Optional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    auto decoded = decode<typename Optional<T>::Inner>(*value);
    if (!decoded) {
      return base::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.name(), decoded.error().text()));
    }
    return T{std::move(*decoded)};
  } else {
    if (value == nullptr) return base::fail(fmt::format("command {} missing required key {}", call.name(), key));
    auto decoded = decode<T>(*value);
    if (!decoded) {
      return base::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.name(), decoded.error().text()));
    }
    return decoded;
  }
}

namespace {

// The value as the table's type, or the decoder's reason.
base::Result<void> decode_as(ArgType type, const json& value) {
  auto fine = [](const auto& decoded) -> base::Result<void> {
    if (!decoded) return std::unexpected(decoded.error());
    return {};
  };
  switch (type) {
    case ArgType::Boolean:
      return fine(decode<bool>(value));
    case ArgType::String:
      return fine(decode<std::string>(value));
    case ArgType::U8:
      return fine(decode<std::uint8_t>(value));
    case ArgType::I32:
      return fine(decode<std::int32_t>(value));
    case ArgType::U32:
      return fine(decode<std::uint32_t>(value));
    case ArgType::I64:
      return fine(decode<std::int64_t>(value));
    case ArgType::U64:
      return fine(decode<std::uint64_t>(value));
    case ArgType::F32:
      return fine(decode<float>(value));
    case ArgType::F64:
      return fine(decode<double>(value));
    case ArgType::Any:
      return {};
  }
  return {};
}

base::Result<void> decode_arg(const ArgSpec& spec, const json& value) {
  if (spec.array == 0) return decode_as(spec.type, value);
  if (!value.is_array()) return base::fail(invalid_type(value, "a sequence"));
  if (spec.array > 0 && value.size() != static_cast<std::size_t>(spec.array)) {
    return base::fail(fmt::format("invalid length {}, expected {} elements", value.size(), spec.array));
  }
  for (const auto& element : value) {
    if (auto decoded = decode_as(spec.type, element); !decoded) return decoded;
  }
  return {};
}

}  // namespace

base::Result<void> check_args(const CommandSpec& spec, const Call& call) {
  const std::size_t count = spec.arg_count();
  if (count == 0) return {};
  const json* args = call.args();
  for (std::size_t i = 0; i < count; ++i) {
    const ArgSpec& a = spec.args[i];
    if (args == nullptr) {
      return base::fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    call.name(), a.key));
    }
    const json* value = nullptr;
    if (args->is_object()) {
      if (auto found = args->find(a.key); found != args->end()) value = &*found;
    }
    if (a.nullable && (value == nullptr || value->is_null())) continue;
    if (value == nullptr) return base::fail(fmt::format("command {} missing required key {}", call.name(), a.key));
    if (auto decoded = decode_arg(a, *value); !decoded) {
      return base::fail(
          fmt::format("invalid args `{}` for command `{}`: {}", a.key, call.name(), decoded.error().text()));
    }
  }
  return {};
}

#define TOLVAR_UI_ARG(T)                                                           \
  template base::Result<T> arg<T>(const Call&, std::string_view);                 \
  template base::Result<std::optional<T>> arg<std::optional<T>>(const Call&, std::string_view);

TOLVAR_UI_ARG(bool)
TOLVAR_UI_ARG(std::string)
TOLVAR_UI_ARG(std::uint8_t)
TOLVAR_UI_ARG(std::int32_t)
TOLVAR_UI_ARG(std::uint32_t)
TOLVAR_UI_ARG(std::int64_t)
TOLVAR_UI_ARG(std::uint64_t)
TOLVAR_UI_ARG(float)
TOLVAR_UI_ARG(double)
#undef TOLVAR_UI_ARG
template base::Result<json> arg<json>(const Call&, std::string_view);

}  // namespace tolvar::ui
