// triple!: its constructor and its one text (see triple.h).
#include "datatypes/triple.h"

#include <string>

#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "runtime/datatype_registry.h"

namespace kel::triple {

namespace {

// Writes the three data words read as signed 32-bit integers, for example "make triple! [1 -2 3]",
// and returns part less the length of that text; the part limit never cuts the text short.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
  std::string text = "make triple! [";
  text += integer::form_signed(static_cast<int32_t>(value->data1)).view();
  text += ' ';
  text += integer::form_signed(static_cast<int32_t>(value->data2)).view();
  text += ' ';
  text += integer::form_signed(static_cast<int32_t>(value->data3)).view();
  text += ']';
  string::concatenate_literal_part(buffer, text.data(), static_cast<uint32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}

// Every mold flag, the indent and the part argument pass through unused, so mold gives exactly the
// text form gives.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* arg, int32_t part, int32_t) {
  return form(value, buffer, arg, part);
}

}  // namespace

// Only form and mold get handlers; the record has no parent type (0).
void init() {
  DatatypeRecord record(TYPE_TRIPLE, 0, "triple!");
  record.handle<Action::form>(form).handle<Action::mold>(mold);
  register_datatype(record);
}

}  // namespace kel::triple
