// Face objects as the GUI's C++ code reads them (see faces.h).
#include "gui/faces.h"

#include "datatypes/object.h"
#include "datatypes/word.h"
#include "runtime/symbol_table.h"

namespace kel::gui::faces {

// Looks the name up as a resolved symbol in the object's context and returns a copy of the stored
// value. A value that is no object and an object without the field both give none, so a field that
// holds none looks the same to the caller as one that is missing.
Cell field(const Cell& object, std::string_view name) {
  if (!object::is_object_kind(object.type())) return make_cell(TYPE_NONE);
  const Cell* value = object::find_field(object::context_of(object), symbol::resolve(symbol::make(name)));
  return value != nullptr ? *value : make_cell(TYPE_NONE);
}

bool has_field(const Cell& object, std::string_view name) {
  return object::is_object_kind(object.type()) &&
         object::find_field(object::context_of(object), symbol::resolve(symbol::make(name))) != nullptr;
}

// Needs all nine names to be fields and stops at the first one that is missing. Other fields play
// no part, so any object carrying these nine passes.
bool is_face(const Cell& value) {
  for (std::string_view name : {"type", "offset", "size", "parent", "pane", "state", "para", "font", "actors"})
    if (!has_field(value, name)) return false;
  return true;
}

// Compares contexts, not field values, so two objects with equal fields are still different
// objects here.
bool same_object(const Cell& a, const Cell& b) {
  return object::is_object_kind(a.type()) && object::is_object_kind(b.type()) &&
         object::context_of(a) == object::context_of(b);
}

// Compares the resolved symbols of the word and the name, so any word type (set-word, lit-word and
// so on) whose symbol resolves to the name matches.
bool is_word(const Cell& word, std::string_view name) {
  return word::is_any_word(word.type()) &&
         symbol::resolve(word::symbol_of(word)) == symbol::resolve(symbol::make(name));
}

}  // namespace kel::gui::faces
