#pragma once
// The declarative form of an area's commands and events: each command's
// name, whether it is answered at once or in a task, its argument keys with
// their JSON types, and the TypeScript type of its reply; each event's name
// and payload type. The area's dispatcher checks every call's arguments
// against its row before the handler runs, and the build turns the same
// rows into the page's typed catalogue (ui/src/generated/catalogue.ts), so
// a renamed command or argument fails on both sides at build time.
//
// Header-only and free of the shell's run time: the catalogue generator
// includes it without linking the shell.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tolvar::ui {

// The JSON type an argument must have; the integer types also bound the range.
enum class ArgType { Boolean, String, U8, I32, U32, I64, U64, F32, F64, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Any;
  // Null or an absent key is accepted and gives none.
  bool nullable = false;
  // 0: a single value; -1: an array of any length; N > 0: exactly N elements.
  int array = 0;
};

enum class Answered { AtOnce, Task };

inline constexpr std::size_t kMaxCommandArgs = 8;

struct CommandSpec {
  std::string_view name;
  Answered answered = Answered::Task;
  // In the order the handler decodes them; rows with an empty key are unused.
  std::array<ArgSpec, kMaxCommandArgs> args{};
  // A TypeScript type; names from ui/src/lib/views.ts are written as `V.Name`.
  std::string_view reply = "null";

  constexpr std::size_t arg_count() const {
    std::size_t n = 0;
    while (n < args.size() && !args[n].key.empty()) ++n;
    return n;
  }
};

struct EventSpec {
  std::string_view name;
  // A TypeScript type, as for a command's reply.
  std::string_view payload;
};

// One area's table, as the catalogue lists it.
struct AreaTable {
  std::string_view area;
  std::span<const CommandSpec> commands;
  std::span<const EventSpec> events;
};

// The TypeScript type of one argument's value.
constexpr std::string_view ts_value_type(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
      return "boolean";
    case ArgType::String:
      return "string";
    case ArgType::Any:
      return "unknown";
    default:
      return "number";
  }
}

// The argument's type word in the page's rejection texts.
constexpr std::string_view arg_type_word(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::String:
      return "a string";
    case ArgType::U8:
      return "u8";
    case ArgType::I32:
      return "i32";
    case ArgType::U32:
      return "u32";
    case ArgType::I64:
      return "i64";
    case ArgType::U64:
      return "u64";
    case ArgType::F32:
      return "f32";
    case ArgType::F64:
      return "f64";
    case ArgType::Any:
      return "any value";
  }
  return "any value";
}

}  // namespace tolvar::ui
