/*
 * Each typed getter looks its argument up by name, checks its JSON form and returns a copy of the
 * value, or an error that names the argument and the command. All but optional_string() go through
 * required(), which refuses absent and null values; optional_string() does its own lookup because
 * both are valid there. Types are not converted into one another, so the text "5" is refused as a
 * number.
 */
#include "app/command_args.h"

namespace tamboro {
namespace {
// Lives at namespace scope because args_ is a reference: a local empty object would leave it
// dangling.
const Json kNoArgs = Json::object();
}

// Neither branch copies, so the caller's argument object must outlive this reader.
CommandArgs::CommandArgs(std::string_view command, const Json& args)
    : command_(command), args_(args.is_null() ? kNoArgs : args) {}

std::string CommandArgs::invalid(std::string_view name, std::string_view why) const {
  return "invalid argument '" + std::string(name) + "' for command '" + command_ +
         "': " + std::string(why);
}

Result<const Json*> CommandArgs::required(std::string_view name) const {
  if (!args_.is_object())
    return fail("invalid arguments for command '" + command_ + "': expected an object");
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return fail(invalid(name, "missing required value"));
  // Points into the caller's arguments and is valid only as long as they are.
  return &*it;
}

Result<std::string> CommandArgs::string(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  if (!(*v)->is_string()) return fail(invalid(name, "expected a string"));
  return (*v)->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  if (!(*v)->is_boolean()) return fail(invalid(name, "expected a boolean"));
  return (*v)->get<bool>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view name) const {
  if (!args_.is_object())
    return fail("invalid arguments for command '" + command_ + "': expected an object");
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(invalid(name, "expected a string or null"));
  return std::optional(it->get<std::string>());
}

Result<float> CommandArgs::number(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  if (!(*v)->is_number()) return fail(invalid(name, "expected a number"));
  return json_to_float(**v);
}

Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  if (!is_unsigned_integer(**v)) return fail(invalid(name, "expected an unsigned integer"));
  return (*v)->get<std::uint64_t>();
}

Result<std::vector<std::string>> CommandArgs::string_list(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  if (!(*v)->is_array()) return fail(invalid(name, "expected a list of strings"));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    // One wrong item refuses the whole list; an empty list is accepted.
    if (!item.is_string()) return fail(invalid(name, "expected a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Settings> CommandArgs::settings(std::string_view name) const {
  TAMBORO_TRY(v, required(name));
  auto settings = settings_from_json(**v);
  if (!settings) return fail(invalid(name, settings.error()));
  return settings;
}

}  // namespace tamboro
