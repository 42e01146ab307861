// image!: construction, positions, pixel access, paths, copy, change,
// comparison and text (see image.h for the cell, the node and the pixel
// word).
//
// A node never changes size, so a range checked against the cell's size
// stays good after an owner's handler (Kel code) ran; only the pixel address
// is read again after anything that may allocate or evaluate.
#include "datatypes/image.h"
#include "runtime/upcalls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/tuple.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/string_buffer.h"
#include "runtime/symbol_table.h"

namespace kel::image {

namespace {

// make_node allocates four more four-byte units than the area and writes the size word at the
// start of this prefix.
constexpr uint32_t kSizePrefix = 16;  // bytes in front of the pixels: the size word

[[noreturn]] void invalid_arg(const Cell& value) { fire(ErrorId::script_invalid_arg, &value); }

// The top byte of a pixel word holds alpha, then red, green and blue; tuples and binaries carry
// 255 minus the stored alpha, so a three-byte tuple stores 255.
uint32_t alpha_of(uint32_t pixel) { return pixel >> 24; }

// --- Nodes ---------------------------------------------------------------------------

Cell make_value(NodeId node, uint32_t width, uint32_t height) {
  // The index in data1 starts at 0, the node goes in data2 and the size word in data3.
  return make_cell(TYPE_IMAGE, 0, node, size_word(width, height));
}

// A new image of width x height pushed on the stack, its pixels not yet set
// (the caller writes every one).
Cell* push_blank(uint32_t width, uint32_t height) {
  Cell* cell = stack::push_slot();
  // make_node raises for a side over kMaxSide before anything is written to the pushed slot.
  NodeId node = make_node(width, height, 0);
  *cell = make_value(node, width, height);
  return cell;
}

// --- Positions -----------------------------------------------------------------------------

struct Offset {
  int64_t value;
  bool out_of_range;
};

// The offset a position (integer or pair) names from the image's index;
// base 1 for at, pick and poke, 0 for skip. Clamped to 0 .. area.
Offset offset_of(const Cell& image, const Cell& position, int base) {
  int64_t w = width_of(image), h = height_of(image);
  int64_t area = w * h;
  int64_t index = series::index_of(image);
  int64_t e = 0;
  bool out = false;
  if (position.is(TYPE_INTEGER)) {
    e = integer::get(position);
  } else if (position.is(TYPE_PAIR)) {
    int64_t x = pair::x_of(position), y = pair::y_of(position);
    // With base 1 a pair counts columns and rows from 1: 2x3 in a 4-wide image gives e = 2 + 4*2 =
    // 10, and after the base is taken off, offset 9, which is column 1 of row 2 counted from 0.
    e = (base == 1 && y > 0) ? x + w * (y - 1) : x + w * y;
    // Range is judged on the pair's own coordinates, whatever the image's index.
    out = base == 1 ? (x < 1 || x > w || y < 1 || y > h) : (x < 0 || x >= w || y < 0 || y >= h);
  } else {
    invalid_arg(position);
  }
  // For base 1 an integer of 0 or less gets one added back, so 1 and 0 both name the index's pixel
  // and -1 the one before it; 0 is still marked out of range below.
  int64_t a = index + e - base + ((base == 1 && e <= 0) ? 1 : 0);
  int64_t clamped = std::clamp<int64_t>(a, 0, area);
  // An offset clamped to the area, the tail, counts as out of range, as does any position of 0.
  out = out || e == 0 || a < 0 || clamped >= area;
  return {clamped, out};
}

Cell* move_index(int base) {
  Cell* image = stack::arguments();
  // at and skip ignore out_of_range and keep only the clamped offset: at 100 on a 4x4 image at
  // index 0 gives 99, clamped to the tail at 16.
  image->data1 = static_cast<uint32_t>(offset_of(*image, image[1], base).value);
  return image;
}

// --- Copies ---------------------------------------------------------------------------------

// A new image of the rectangle (cut to the image), pushed on the stack.
Cell* push_rect(const Cell& image, int64_t x, int64_t y, int64_t width, int64_t height) {
  int64_t w = width_of(image), h = height_of(image);
  // An origin outside the image or a width or height below 1 gives an empty 0x0 image.
  if (x < 0 || y < 0 || x >= w || y >= h || width < 1 || height < 1) {
    Cell* cell = stack::push_slot();
    init_cell(cell, make_node(0, 0, 0));
    return cell;
  }
  width = std::min(width, w - x);
  height = std::min(height, h - y);
  Cell* made = push_blank(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // Both pixel addresses are read after push_blank has allocated.
  const uint32_t* from = pixels_of(image);
  uint32_t* to = pixels_of(*made);
  // Rows go one at a time, since the source's stride is the full width w and the copy's stride is
  // the cut width.
  for (int64_t row = 0; row < height; ++row)
    std::memcpy(to + row * width, from + (y + row) * w + x, static_cast<size_t>(width) * 4);
  return made;
}

// The rectangle of copy/part: a pair counts from the index (forward when
// positive, back when negative); a position of the same image spans the
// rectangle between the two positions' corners.
Cell* copy_part(const Cell& image, const Cell& part) {
  int64_t w = width_of(image), h = height_of(image);
  int64_t area = w * h;
  int64_t index = series::index_of(image);
  // An integer /part is not handled and raises not-done.
  if (part.is(TYPE_INTEGER)) fire(ErrorId::internal_not_done);
  if (part.is(TYPE_IMAGE)) {
    // data2 is the node: a position in another image is a bad part.
    if (part.data2 != image.data2) series::fire_bad_part(&part);
    if (w == 0) return push_rect(image, 0, 0, 0, 0);
    int64_t other = std::min<int64_t>(series::index_of(part), area);
    index = std::min(index, area);
    // The far corner's column and row are not included: in a 4-wide image, positions 5 and 14 give
    // corners (1,1) and (2,3), a 1x2 rectangle at column 1, row 1.
    int64_t x0 = index % w, y0 = index / w, x1 = other % w, y1 = other / w;
    return push_rect(image, std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
  }
  if (!part.is(TYPE_PAIR)) series::fire_bad_part(&part);
  int64_t px = pair::x_of(part), py = pair::y_of(part);
  if (w == 0 || h == 0) return push_rect(image, 0, 0, 0, 0);
  // A positive pair takes width by height from the index's column and row, cut at the right and
  // bottom: 2x2 from index 5 of a 4x4 image copies columns 1-2 of rows 1-2.
  if (px >= 1 && py >= 1 && index < area) {
    int64_t x0 = index % w, y0 = index / w;
    return push_rect(image, x0, y0, std::min(px, w - x0), std::min(py, h - y0));
  }
  // A negative pair takes the block that ends at the index: in a 4x4 image, index 6 with -2x-2
  // gives x = 2, y = 2, and so the 2x2 rectangle at the top left.
  if (px < 0 && py < 0 && index >= 1) {
    index = std::min(index, area);
    int64_t width = -px, height = -py, left, top;
    int64_t x = index % w;
    // An index at a row's start counts as the end of the row above's columns, so the width reaches
    // back from the right edge.
    if (x == 0) x = w;
    if (width > x) {
      width = x;
      left = 0;
    } else {
      left = x - width;
    }
    int64_t y = index / w;
    // The index's own row is counted, making y one past it, except at the tail, where index / w
    // already equals h.
    if (y < h) y += 1;
    if (height > y) {
      height = y;
      top = 0;
    } else {
      top = y - height;
    }
    return push_rect(image, left, top, width, height);
  }
  // Mixed signs, a zero side, a positive pair at the tail or a negative pair at the head all give
  // an empty image.
  return push_rect(image, 0, 0, 0, 0);
}

// --- Text -----------------------------------------------------------------------------------

// Appends text and counts it against the budget of /part.
struct MoldOutput {
  Cell* buffer;
  // The budget may fall below zero; mold_text clamps it back to 32 bits when it returns.
  int64_t budget;

  void text(const char* s) {
    string::concatenate_literal(buffer, s);
    budget -= static_cast<int64_t>(std::strlen(s));
  }
  void line(int32_t level) {
    text("\n");
    mold_indent(buffer, level);
    // Each indent level is charged as four characters against the budget, a negative level as
    // none.
    budget -= 4 * std::max(level, 0);
  }
};

void hex_byte(char* out, uint32_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  out[0] = digits[(byte >> 4) & 15];
  out[1] = digits[byte & 15];
}

// limited is set only when a /part argument was given; without one the budget is counted but never
// stops the output.
int32_t mold_text(Cell* value, Cell* buffer, bool only, bool flat, bool limited, int32_t part, int32_t level) {
  Cell image = *value;
  MoldOutput out{buffer, part};
  auto exhausted = [&] { return limited && out.budget <= 0; };
  auto result = [&] { return static_cast<int32_t>(std::clamp<int64_t>(out.budget, INT32_MIN, INT32_MAX)); };
  if (!only) out.text("make image! [");
  // The size is written as width x height, for example 3x2, before the pixel binary.
  std::string size = std::to_string(width_of(image)) + "x" + std::to_string(height_of(image));
  out.text(size.c_str());
  uint64_t area = area_of(image);
  if (area == 0) {
    out.text(" #{}]");
    return result();
  }
  out.text(" #{");
  // Molding starts at the index, capped at the area, so an image moved by next molds only its
  // remaining pixels.
  uint64_t index = std::min<uint64_t>(series::index_of(image), area);
  uint64_t count = area - index;
  bool broken = !flat && count * 4 > 30;  // the pixel store: 8 pixels or more
  // A broken layout starts the digits on a new indented line, and each later line holds ten
  // pixels, sixty hex digits.
  if (broken) out.line(level);
  bool has_alpha = false;
  // Six digits and a terminating zero that is never overwritten.
  char hex[7] = {};
  for (uint64_t k = 0; k < count; ++k) {
    // The buffer grows as it is written: the pixel is read afresh each time.
    uint32_t pixel = pixels_of(image)[index + k];
    // The alpha binary is written when any molded pixel's alpha is not 255; it then covers every
    // molded pixel.
    if (alpha_of(pixel) != 255) has_alpha = true;
    hex_byte(hex, (pixel >> 16) & 255);
    hex_byte(hex + 2, (pixel >> 8) & 255);
    hex_byte(hex + 4, pixel & 255);
    out.text(hex);
    if (!flat && (k + 1) % 10 == 0) out.line(level);
    // The budget is checked after each pixel, so output may pass it by up to one pixel and a line
    // break.
    if (exhausted()) return result();
  }
  // When the count is a multiple of ten the loop has already ended on a line break.
  if (broken && count % 10 != 0) out.line(level - 1);
  out.text("}");
  if (has_alpha) {
    // The alpha binary always opens on a new indented line, even when flat.
    out.text(" #{\n");
    mold_indent(buffer, level);
    out.budget -= 4 * std::max(level, 0);
    char two[3] = {};
    for (uint64_t k = 0; k < count; ++k) {
      hex_byte(two, 255 - alpha_of(pixels_of(image)[index + k]));
      out.text(two);
      if (!flat && (k + 1) % 10 == 0) out.line(level);
      if (exhausted()) return result();
    }
    out.line(level - 1);
    out.text("}");
  }
  if (!only) out.text("]");
  return result();
}

// --- Handlers -------------------------------------------------------------------------------

Cell* to(Cell*, Cell* spec, TypeId);

Cell* copy(Cell* value, Cell* result, int part, int, int) {
  Cell image = *value;
  Cell* made;
  if (part >= 0) {
    // part is the frame index of the /part argument.
    made = copy_part(image, stack::arguments()[part]);
  } else {
    int64_t w = width_of(image);
    int64_t index = std::min<int64_t>(series::index_of(image), static_cast<int64_t>(area_of(image)));
    // Without /part the copy starts at the index's column and row and runs to the right and bottom
    // edges: index 5 of a 4x4 image gives a 3x3 image; at the tail, y equals h and the copy is
    // empty.
    made = w == 0 ? push_rect(image, 0, 0, 0, 0) : push_rect(image, index % w, index / w, w, height_of(image));
  }
  *result = *made;
  return result;
}

Cell* make(Cell* proto, Cell* spec, TypeId type) {
  Cell given = *spec;
  // An empty block (at its tail) with an image prototype copies the prototype into the prototype's
  // own cell.
  if (given.is(TYPE_BLOCK) && series::rs_tail_q(&given)) {
    if (!proto->is(TYPE_IMAGE)) invalid_arg(given);
    Cell original = *proto;
    return copy(&original, proto, -1, -1, -1);
  }
  Cell size;
  Cell rgb = none::value, alpha = none::value, colour = none::value;
  if (given.is(TYPE_PAIR)) {
    size = given;
  } else if (given.is(TYPE_BLOCK)) {
    // A block spec holds a size pair, then a binary of colours or a tuple fill colour, then a
    // binary of alpha values.
    SeriesBuffer* b = memory::buffer_of(given.data2);
    const Cell* at = b->cells() + given.data1;
    uint32_t n = b->cell_count() - given.data1;
    size = at[0];
    if (!size.is(TYPE_PAIR)) invalid_arg(size);
    if (n > 1) {
      if (at[1].is(TYPE_BINARY)) rgb = at[1];
      else if (at[1].is(TYPE_TUPLE)) colour = at[1];
      else invalid_arg(at[1]);
    }
    if (n > 2) {
      if (!at[2].is(TYPE_BINARY)) invalid_arg(at[2]);
      alpha = at[2];
    }
  } else {
    return to(proto, spec, type);
  }
  // Negative sides become 0; a side over kMaxSide raises with the size.
  int64_t w = std::max(0, pair::x_of(size)), h = std::max(0, pair::y_of(size));
  if (w > kMaxSide || h > kMaxSide) invalid_arg(size);
  uint32_t white = 0xFFFFFFFF;
  NodeId node = make_node(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                          colour.is(TYPE_TUPLE) ? tuple_to_pixel(colour) : white);
  Cell made = make_value(node, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  // A tuple fill wins: an alpha binary given with it is checked for type but not applied.
  if (!colour.is(TYPE_TUPLE) && (rgb.is(TYPE_BINARY) || alpha.is(TYPE_BINARY))) {
    uint64_t area = uint64_t(w) * uint64_t(h);
    // Three bytes per pixel; trailing bytes short of a whole pixel are not read.
    uint64_t rgb_pixels = rgb.is(TYPE_BINARY) ? binary::rs_length(&rgb) / 3 : 0;
    uint64_t alpha_pixels = alpha.is(TYPE_BINARY) ? binary::rs_length(&alpha) : 0;
    // Nothing in the loop allocates, so the address read after make_node holds throughout.
    uint32_t* pixels = pixels_of(node);
    const uint8_t* rgb_bytes = rgb.is(TYPE_BINARY) ? binary::rs_head(&rgb) : nullptr;
    const uint8_t* alpha_bytes = alpha.is(TYPE_BINARY) ? binary::rs_head(&alpha) : nullptr;
    for (uint64_t k = 0; k < area; ++k) {
      // Pixels past either binary's length get alpha 255 and colour 0xFFFFFF: a 2x1 image with a
      // three-byte colour binary gets that colour first and white second.
      uint32_t a = k < alpha_pixels ? 255u - alpha_bytes[k] : 255u;
      uint32_t colour_bits = 0x00FFFFFF;
      if (k < rgb_pixels) {
        const uint8_t* p = rgb_bytes + k * 3;
        colour_bits = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      }
      pixels[k] = a << 24 | colour_bits;
    }
  }
  *proto = made;
  return proto;
}

Cell* to(Cell* proto, Cell* spec, TypeId) {
  if (spec->is(TYPE_IMAGE)) {
    Cell original = *spec;
    return copy(&original, proto, -1, -1, -1);
  }
  // A face goes to the GUI backend, which pictures it.
  if (spec->is(TYPE_OBJECT) && upcalls::table.face_image != nullptr) {
    Cell made;
    // The backend returns false to decline, and the bad-to-arg error follows.
    if (upcalls::table.face_image(spec, &made)) {
      *proto = made;
      return proto;
    }
  }
  Cell datatype = datatype::make(TYPE_IMAGE);
  // The error names image! and the spec that could not be converted.
  fire(ErrorId::script_bad_to_arg, &datatype, spec);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  // form is a full mold at level 0 that is never flat; mold passes indent + 1 as the level.
  return mold_text(value, buffer, false, false, arg != nullptr, part, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* arg, int32_t part, int32_t indent) {
  return mold_text(value, buffer, only, flat, arg != nullptr, part, indent + 1);
}

uint32_t rgb_symbol() {
  // The symbol id is looked up once and kept in the static; 0 means not yet looked up.
  static uint32_t id = 0;
  if (id == 0) id = symbol::resolve(symbol::make("rgb"));
  return id;
}

Cell* pick(Cell* image, int32_t index, Cell* boxed);
Cell* poke(Cell* image, int32_t index, Cell* data, Cell* boxed);

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool) {
  if (element->is(TYPE_INTEGER) || element->is(TYPE_PAIR)) {
    Cell position = *element;
    // A null value is a get-path, answered by pick; otherwise the path sets and poke writes the
    // pixel.
    if (value == nullptr) {
      Cell image = *parent;
      // The image is pushed so pick and poke have a stack cell to work on; the slot is then
      // overwritten with the result.
      Cell* slot = stack::push(image);
      Cell picked = *pick(slot, 0, &position);
      *slot = picked;
      return slot;
    }
    Cell image = *parent;
    Cell given = *value;
    Cell* slot = stack::push(image);
    // poke raises for a position out of range or a value that is not a tuple; the path's result is
    // the given value.
    poke(slot, 0, &given, &position);
    *slot = given;
    return slot;
  }
  DataFormat format;
  // Only a plain word! is matched; other word kinds fall through to the invalid-path error.
  uint32_t word = element->type() == TYPE_WORD ? symbol::resolve(element->data2) : 0;
  if (word != 0 && word == symbol::resolve(runtime_words::size)) {
    // size can only be read; setting it raises invalid-path.
    if (value != nullptr) fire(ErrorId::script_invalid_path, path, element);
    return stack::push(pair::make(static_cast<int32_t>(width_of(*parent)), static_cast<int32_t>(height_of(*parent))));
  } else if (word != 0 && word == symbol::resolve(runtime_words::argb)) {
    format = kArgb;
  } else if (word != 0 && word == rgb_symbol()) {
    format = kRgb;
  } else if (word != 0 && word == symbol::resolve(runtime_words::alpha)) {
    format = kAlpha;
  } else {
    fire(ErrorId::script_invalid_path, path, element);
  }
  // Reading a format returns a new binary; setting one writes every pixel through set_data and
  // returns the value.
  if (value == nullptr) return stack::push(extract_data(*parent, format));
  Cell image = *parent;
  Cell given = *value;
  set_data(image, given, format);
  return stack::push(given);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (!value2->is(TYPE_IMAGE)) return kNotComparable;
  // Two cells are the same when they share node and index.
  bool same = value1->data2 == value2->data2 && value1->data1 == value2->data1;
  // same? answers only 0 or -1.
  if (op == kCmpSame) return same ? 0 : -1;
  bool ordered = op == kCmpEqual || op == kCmpNotEqual || op == kCmpStrictEqual || op == kCmpSort ||
                 op == kCmpCaseSort || op == kCmpFind;
  if (!ordered) return kNotComparable;
  // Equality of the same cells stops here; sort and find ops go on to the content.
  if (same && op != kCmpSort && op != kCmpCaseSort && op != kCmpFind) return 0;
  uint64_t a1 = area_of(*value1), a2 = area_of(*value2);
  // Images rank by area first, then by the bytes of their pixel words from the first pixel,
  // whatever the indexes; a 1x4 and a 2x2 with the same pixels compare equal.
  if (a1 != a2) return a1 < a2 ? -1 : 1;
  if (a1 == 0) return 0;
  int c = std::memcmp(pixels_of(*value1), pixels_of(*value2), static_cast<size_t>(a1 * 4));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Cell* at() { return move_index(1); }
Cell* skip() { return move_index(0); }

Cell* next() {
  Cell* image = stack::arguments();
  // next stops at the tail and never moves past the area.
  if (uint64_t{image->data1} + 1 <= area_of(*image)) image->data1 += 1;
  return image;
}

Cell* tail() {
  Cell* image = stack::arguments();
  image->data1 = static_cast<uint32_t>(area_of(*image));
  return image;
}

Cell* tail_q() {
  Cell* image = stack::arguments();
  return logic::box(image->data1 >= area_of(*image));
}

// The length is the whole area, not the pixels left from the index.
int32_t length_q(Cell* image) { return static_cast<int32_t>(area_of(*image)); }

Cell* pick(Cell* image, int32_t index, Cell* boxed) {
  int64_t offset;
  // A boxed integer or pair goes through offset_of with base 1; otherwise the offset is the index
  // plus index - 1, so pick 1 reads the index's own pixel.
  if (boxed != nullptr && (boxed->is(TYPE_INTEGER) || boxed->is(TYPE_PAIR))) {
    Offset o = offset_of(*image, *boxed, 1);
    // Out of range gives none here, where poke raises instead.
    if (o.out_of_range) return none::set_result();
    offset = o.value;
  } else {
    offset = int64_t{image->data1} + index - 1;
  }
  if (offset < 0 || static_cast<uint64_t>(offset) >= area_of(*image)) return none::set_result();
  return stack::set_result(pixel_at(*image, static_cast<uint64_t>(offset)));
}

Cell* poke(Cell* image, int32_t index, Cell* data, Cell* boxed) {
  // A plain index is wrapped as an integer so both forms go through offset_of.
  Cell position = boxed != nullptr ? *boxed : integer::make(index);
  Offset o = offset_of(*image, position, 1);
  if (o.out_of_range) fire(ErrorId::script_out_of_range, &position);
  Cell value = *data;
  if (!value.is(TYPE_TUPLE)) invalid_arg(value);
  Cell target = *image;
  // Owners hear of the write before and after; the pixel address is read between the two.
  series::Stretch stretch = series::announce(target, runtime_words::poke, &value, o.value, 1);
  pixels_of(target)[o.value] = tuple_to_pixel(value);
  series::announce_done(target, runtime_words::poked, &value, stretch);
  return data;
}

Cell* change(Cell* image, Cell* value, int part, int, int dup) {
  // /part, and /dup with a count of 2 or more, raise not-done.
  if (part >= 0) fire(ErrorId::internal_not_done);
  if (dup >= 0) {
    const Cell& count = stack::arguments()[dup];
    if (count.is(TYPE_INTEGER) && integer::get(count) >= 2) fire(ErrorId::internal_not_done);
  }
  Cell target = *image;
  Cell given = *value;
  uint64_t w = width_of(target), h = height_of(target), area = w * h;
  uint64_t index = target.data1;
  // A tuple writes the one pixel at the index and moves the index past it.
  if (given.is(TYPE_TUPLE)) {
    if (index >= area) {
      // The error reports the position counted from 1.
      Cell position = integer::make(static_cast<int32_t>(index + 1));
      fire(ErrorId::script_out_of_range, &position);
    }
    series::Stretch stretch = series::announce(target, runtime_words::change, &given, index, 1);
    pixels_of(target)[index] = tuple_to_pixel(given);
    series::announce_done(target, runtime_words::changed, &given, stretch);
    image->data1 = static_cast<uint32_t>(index + 1);
    return image;
  }
  if (!given.is(TYPE_IMAGE)) {
    Cell datatype = datatype::make(given.type());
    fire(ErrorId::script_invalid_type, &datatype);
  }
  // At or past the tail an image value changes nothing and the index stays.
  if (index >= area) return image;
  uint64_t x0 = index % w, y0 = index / w;
  uint64_t sw = width_of(given), sh = height_of(given);
  // The source is cut at the target's right and bottom edges.
  uint64_t columns = std::min(sw, w - x0), rows = std::min(sh, h - y0);
  series::Stretch stretch =
      series::announce(target, runtime_words::change, &given, index, static_cast<int64_t>(columns * rows));
  // The source may be the target itself: its rows are taken first.
  std::vector<uint32_t> source = copy_pixels(given);
  uint32_t* to_pixels = pixels_of(target);
  for (uint64_t row = 0; row < rows; ++row)
    std::memcpy(to_pixels + (y0 + row) * w + x0, source.data() + row * sw, static_cast<size_t>(columns) * 4);
  series::announce_done(target, runtime_words::changed, &given, stretch);
  uint64_t y_end = y0 + rows;
  // The index ends just after the pasted block's last pixel: a 2x2 source at index 5 of a 4x4
  // image gives 2 * 4 + 3 = 11; a source wider than the room left ends at the row's end.
  image->data1 = static_cast<uint32_t>((y_end - 1) * w + std::min(x0 + sw, w));
  return image;
}

}  // namespace

// --- Shared helpers --------------------------------------------------------------------------

Cell pixel_to_tuple(uint32_t pixel) {
  Cell t;
  // The fourth tuple byte is 255 minus the stored alpha.
  tuple::set_rgba(&t, (pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255, 255 - alpha_of(pixel));
  return t;
}

uint32_t tuple_to_pixel(const Cell& colour) {
  const uint8_t* b = tuple::bytes_of(colour);
  // A three-byte tuple stores alpha 255: 255.0.0 gives 0xFFFF0000.
  uint32_t a = tuple::size_of(colour) > 3 ? 255u - b[3] : 255u;
  return a << 24 | uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
}

NodeId make_node(uint32_t width, uint32_t height, uint32_t fill) {
  if (width > kMaxSide || height > kMaxSide) {
    Cell size = pair::make(static_cast<int32_t>(width), static_cast<int32_t>(height));
    invalid_arg(size);
  }
  uint64_t area = uint64_t{width} * height;
  // The byte size is checked before allocating, with the 16-byte prefix counted.
  memory::check_series_size(area * 4 + kSizePrefix);
  NodeId node = memory::alloc_series(static_cast<uint32_t>(area + kSizePrefix / 4), 4, kSizePrefix);
  SeriesBuffer* b = memory::buffer_of(node);
  uint32_t word = size_word(width, height);
  // The size word goes in the first four bytes of the prefix.
  std::memcpy(b->data(), &word, 4);
  // The tail is set past the pixel bytes only.
  b->tail = b->offset + static_cast<uint32_t>(area * 4);
  std::fill_n(pixels_of(node), area, fill);
  return node;
}

Cell* init_cell(Cell* cell, NodeId node) {
  *cell = make_cell(TYPE_IMAGE, 0, node, size_word_of(node));
  return cell;
}

Cell* push_pixels(uint32_t width, uint32_t height, const uint32_t* pixels) {
  Cell* made = push_blank(width, height);
  // pixels must hold width * height words.
  std::memcpy(pixels_of(*made), pixels, static_cast<size_t>(uint64_t{width} * height * 4));
  return made;
}

Cell* push_resized(const Cell& image, int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    Cell size = pair::make(static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX)),
                           static_cast<int32_t>(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX)));
    invalid_arg(size);
  }
  uint64_t sw = width_of(image), sh = height_of(image);
  // The source's pixels are copied out first: the new node may move nothing,
  // but no address is kept across an allocation.
  std::vector<uint32_t> source = copy_pixels(image);
  // An empty source fills the new image with zero words.
  bool empty_source = sw == 0 || sh == 0;
  Cell* made = push_blank(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  uint32_t* to_pixels = pixels_of(*made);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x)
      to_pixels[y * width + x] =
          empty_source ? 0 : source[(uint64_t(y) * sh / uint64_t(height)) * sw + uint64_t(x) * sw / uint64_t(width)];
  return made;
}

std::vector<uint32_t> copy_pixels(const Cell& image) {
  const uint32_t* p = pixels_of(image);
  return std::vector<uint32_t>(p, p + area_of(image));
}

Cell pixel_at(const Cell& image, uint64_t offset) { return pixel_to_tuple(pixels_of(image)[offset]); }

Cell extract_data(const Cell& image, DataFormat format) {
  // Bytes per pixel, looked up by the format's value.
  static constexpr uint32_t kBytesPerPixel[] = {1, 3, 4};
  uint64_t area = area_of(image);
  uint64_t bytes = area * kBytesPerPixel[format];
  memory::check_series_size(bytes);
  Cell result;
  binary::init_cell(&result, static_cast<uint32_t>(bytes));
  SeriesBuffer* b = binary::buffer_of(&result);
  uint8_t* out = b->head_ptr();
  const uint32_t* pixels = pixels_of(image);
  switch (format) {
    // The pixel words are copied as they lie in memory.
    case kArgb: std::memcpy(out, pixels, static_cast<size_t>(bytes)); break;
    case kRgb:
      for (uint64_t k = 0; k < area; ++k) {
        out[3 * k] = static_cast<uint8_t>(pixels[k] >> 16);
        out[3 * k + 1] = static_cast<uint8_t>(pixels[k] >> 8);
        out[3 * k + 2] = static_cast<uint8_t>(pixels[k]);
      }
      break;
    case kAlpha:
      // Alpha is written as 255 minus the stored value, as tuples carry it.
      for (uint64_t k = 0; k < area; ++k) out[k] = static_cast<uint8_t>(255 - alpha_of(pixels[k]));
      break;
  }
  b->tail = b->offset + static_cast<uint32_t>(bytes);
  return result;
}

void set_data(const Cell& image, const Cell& value, DataFormat format) {
  uint64_t area = area_of(image);
  // The type is checked before the empty case, so a wrong value raises even on a 0x0 image.
  if (!value.is(TYPE_BINARY) && !value.is(TYPE_TUPLE) && !value.is(TYPE_INTEGER)) invalid_arg(value);
  if (area == 0) return;
  series::Stretch stretch = series::announce(image, runtime_words::change, &value, 0, static_cast<int64_t>(area));
  uint32_t* pixels = pixels_of(image);
  if (value.is(TYPE_BINARY)) {
    uint64_t n = binary::rs_length(&value);
    const uint8_t* in = binary::rs_head(&value);
    switch (format) {
      // Raw pixel words up to the area; a shorter binary leaves the rest of the pixels as they
      // were.
      case kArgb: std::memmove(pixels, in, static_cast<size_t>(std::min(n, 4 * area))); break;
      case kRgb:
        // Colour binaries keep each pixel's alpha; pixels past the binary are left as they were.
        for (uint64_t k = 0, count = std::min(n / 3, area); k < count; ++k)
          pixels[k] = (pixels[k] & 0xFF000000) | uint32_t{in[3 * k]} << 16 | uint32_t{in[3 * k + 1]} << 8 | in[3 * k + 2];
        break;
      case kAlpha:
        for (uint64_t k = 0, count = std::min(n, area); k < count; ++k)
          pixels[k] = (pixels[k] & 0x00FFFFFF) | (255u - in[k]) << 24;
        break;
    }
  } else {
    uint8_t b[4] = {};
    if (value.is(TYPE_TUPLE)) {
      std::memcpy(b, tuple::bytes_of(value), 4);
      // A three-byte tuple's alpha byte is 0, so argb stores alpha 255.
      if (tuple::size_of(value) < 4) b[3] = 0;
    } else {
      // An integer's lowest byte becomes b[0], so 255 gives colour 0xFF0000.
      uint32_t bits = value.data2;
      for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    uint32_t rgb = uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
    for (uint64_t k = 0; k < area; ++k) {
      switch (format) {
        case kArgb: pixels[k] = (255u - b[3]) << 24 | rgb; break;
        case kRgb: pixels[k] = (pixels[k] & 0xFF000000) | rgb; break;
        // Alpha takes the first byte: integer 128 sets every stored alpha to 127.
        case kAlpha: pixels[k] = (pixels[k] & 0x00FFFFFF) | (255u - b[0]) << 24; break;
      }
    }
  }
  series::announce_done(image, runtime_words::changed, &value, stretch);
}

void init() {
  DatatypeRecord record(TYPE_IMAGE, TYPE_SERIES, "image!");
  record.handle<Action::make>(make)
      .handle<Action::to>(to)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::eval_path>(eval_path)
      .handle<Action::compare>(compare)
      .handle<Action::at>(at)
      .handle<Action::change>(change)
      .handle<Action::copy>(copy)
      .handle<Action::length_q>(length_q)
      .handle<Action::next>(next)
      .handle<Action::pick>(pick)
      .handle<Action::poke>(poke)
      .handle<Action::skip>(skip)
      .handle<Action::tail>(tail)
      .handle<Action::tail_q>(tail_q);
  // These five actions come from the parent series! type.
  record.inherit({Action::back, Action::head, Action::head_q, Action::index_q, Action::modify});
  register_datatype(record);
}

}  // namespace kel::image
