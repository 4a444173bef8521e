// Writes the page's typed catalogue of commands and events from the areas'
// tables (catalogue.h): run by the build before the front end is built, so
// the page's type check sees every command, its arguments and its reply.
//   tolvar_catalogue_gen <output.ts>
// The file is rewritten only when its text changes, so an unchanged table
// doesn't rebuild the front end.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ui/shell/catalogue.h"

namespace {

using namespace tolvar::ui;

std::string arg_type(const ArgSpec& arg) {
  std::string value(ts_value_type(arg.type));
  std::string type;
  if (arg.array < 0) {
    type = (value.find(' ') == std::string::npos ? value : "(" + value + ")") + "[]";
  } else if (arg.array > 0) {
    type = "[";
    for (int i = 0; i < arg.array; ++i) type += (i ? ", " : "") + value;
    type += "]";
  } else {
    type = value;
  }
  return arg.nullable ? type + " | null" : type;
}

std::string catalogue_text() {
  std::ostringstream out;
  out << "// Written by the build from the shell's command tables; edit the tables, not this file.\n"
         "import type * as V from \"../lib/views\";\n\n"
         "export interface Commands {\n";
  for (const auto& area : kCatalogue) {
    for (const auto& command : area.commands) {
      out << "  " << command.name << ": { args: ";
      if (command.arg_count() == 0) {
        out << "Record<string, never>";
      } else {
        out << "{ ";
        for (std::size_t i = 0; i < command.arg_count(); ++i) {
          const auto& arg = command.args[i];
          out << arg.key << (arg.nullable ? "?: " : ": ") << arg_type(arg) << "; ";
        }
        out << "}";
      }
      out << "; reply: " << command.reply << " };\n";
    }
  }
  out << "}\n\nexport interface Events {\n";
  for (const auto& area : kCatalogue) {
    for (const auto& event : area.events) out << "  " << event.name << ": " << event.payload << ";\n";
  }
  out << "}\n\nexport const commandNames = [\n";
  for (const auto& area : kCatalogue) {
    for (const auto& command : area.commands) out << "  \"" << command.name << "\",\n";
  }
  out << "] as const satisfies readonly (keyof Commands)[];\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tolvar_catalogue_gen <output.ts>\n";
    return 2;
  }
  const std::filesystem::path target = argv[1];
  const std::string text = catalogue_text();
  {
    std::ifstream in(target, std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  const auto temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "tolvar_catalogue_gen: can't write " << temp << "\n";
      return 1;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::cerr << "tolvar_catalogue_gen: can't write " << target << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
