// Painting the widgets of a window (see widget_painter.h).
#include "gui/terminal/widget_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/integer.h"
#include "datatypes/image.h"
#include "datatypes/logic.h"
#include "datatypes/tuple.h"
#include "gui/faces.h"
#include "gui/terminal/draw_dialect.h"
#include "gui/terminal/text_cells.h"
#include "runtime/string_buffer.h"
#include "runtime/unicode.h"

namespace kel::tui {

using gui::faces::field;
using gui::faces::is_word;

namespace {

constexpr char32_t kCornerTopLeft = U'┌', kCornerTopRight = U'┐';
constexpr char32_t kCornerBottomLeft = U'└', kCornerBottomRight = U'┘';
constexpr char32_t kRoundTopLeft = U'╭', kRoundTopRight = U'╮';
constexpr char32_t kRoundBottomLeft = U'╰', kRoundBottomRight = U'╯';
constexpr char32_t kEdgeVertical = U'│', kEdgeHorizontal = U'─';
constexpr char32_t kLowerHalfBlock = U'▄';

// The value after a set-word of the name in the face's `options` block,
// or none.
Cell option(const Cell& face, const char* name) {
  Cell options = field(face, "options");
  if (!options.is(TYPE_BLOCK)) return make_cell(TYPE_NONE);
  uint32_t tail = block::length_from_head(&options);
  for (uint32_t i = block::clamped_index(&options); i + 1 < tail; ++i) {
    Cell key = *block::rs_abs_at(&options, i);
    if (key.is(TYPE_SET_WORD) && is_word(key, name)) return *block::rs_abs_at(&options, i + 1);
  }
  return make_cell(TYPE_NONE);
}

bool logic_true(const Cell& value) { return value.is(TYPE_LOGIC) && logic::get(value) != 0; }

bool stock_background(const Widget& widget, const Cell& color) {
  return (widget.type == WidgetType::kTabPanel || widget.type == WidgetType::kRichText) && stock_white(color);
}

// The foreground and attributes of the face's font.
TextStyle font_style(const Cell& face, int32_t color_level, uint32_t text_flags) {
  TextStyle style;
  Cell font = field(face, "font");
  style.foreground = color_word(field(font, "color"), color_level);
  style.attributes = text_flags & (text_flag::kBold | text_flag::kDim | text_flag::kReverse | text_flag::kMasked);
  Cell font_style = field(font, "style");
  auto has_style = [&](const char* name) {
    if (font_style.is(TYPE_BLOCK)) {
      for (uint32_t i = block::clamped_index(&font_style); i < block::length_from_head(&font_style); ++i)
        if (is_word(*block::rs_abs_at(&font_style, i), name)) return true;
      return false;
    }
    return is_word(font_style, name);
  };
  if (has_style("bold")) style.attributes |= attribute::kBold;
  if (has_style("italic")) style.attributes |= attribute::kItalic;
  if (has_style("underline")) style.attributes |= attribute::kUnderline;
  if (has_style("strike")) style.attributes |= attribute::kStrike;
  style.interpret_sgr = (text_flags & text_flag::kInterpretSgr) != 0;
  return style;
}

// Paints a text placed in the box by the face's para.
void paint_placed_text(Screen& screen, const CellRect& box, const CellRect& clip, const Cell& face,
                       std::u32string_view text, TextStyle style) {
  Cell para = field(face, "para");
  style.wrap = logic_true(field(para, "wrap?"));
  int32_t width = box.x2 - box.x1, height = box.y2 - box.y1;
  TextSize size = measure_text(text, style.wrap ? width : 0, style.interpret_sgr);
  int32_t x = box.x1, y = box.y1;
  Cell align = field(para, "align"), vertical = field(para, "v-align");
  if (size.columns < width) {
    if (is_word(align, "center")) x += (width - size.columns) / 2;
    else if (is_word(align, "right")) x += width - size.columns;
  }
  if (size.lines < height) {
    if (is_word(vertical, "middle")) y += (height - size.lines) / 2;
    else if (is_word(vertical, "bottom")) y += height - size.lines;
  }
  paint_text(screen, clip, x, y, text, style);
}

void paint_frame(Screen& screen, const CellRect& box, const CellRect& clip, const Cell& face, int32_t color_level) {
  bool round = is_word(option(face, "border-corners"), "round");
  CellStyle style;
  Cell border_color = option(face, "border-color");
  if (border_color.is(TYPE_TUPLE)) style.foreground = color_word(border_color, color_level);
  int32_t right = box.x2 - 1, bottom = box.y2 - 1;
  // Only the frame's cells are painted: the inside keeps its colors.
  for (int32_t x = box.x1 + 1; x < right; ++x) {
    style.background = clip.contains(x, box.y1) ? screen.at(x, box.y1).background : color::kDefault;
    screen.put(x, box.y1, kEdgeHorizontal, style, clip);
    if (bottom > box.y1) {
      style.background = clip.contains(x, bottom) ? screen.at(x, bottom).background : color::kDefault;
      screen.put(x, bottom, kEdgeHorizontal, style, clip);
    }
  }
  for (int32_t y = box.y1 + 1; y < bottom; ++y) {
    style.background = clip.contains(box.x1, y) ? screen.at(box.x1, y).background : color::kDefault;
    screen.put(box.x1, y, kEdgeVertical, style, clip);
    if (right > box.x1) {
      style.background = clip.contains(right, y) ? screen.at(right, y).background : color::kDefault;
      screen.put(right, y, kEdgeVertical, style, clip);
    }
  }
  auto corner = [&](int32_t x, int32_t y, char32_t c) {
    style.background = clip.contains(x, y) ? screen.at(x, y).background : color::kDefault;
    screen.put(x, y, c, style, clip);
  };
  corner(box.x1, box.y1, round ? kRoundTopLeft : kCornerTopLeft);
  if (right > box.x1) corner(right, box.y1, round ? kRoundTopRight : kCornerTopRight);
  if (bottom > box.y1) {
    corner(box.x1, bottom, round ? kRoundBottomLeft : kCornerBottomLeft);
    if (right > box.x1) corner(right, bottom, round ? kRoundBottomRight : kCornerBottomRight);
  }
  // The title sits on the top border, one column in.
  std::u32string title = code_points_of(field(face, "text"));
  if (!title.empty()) {
    TextStyle title_style = font_style(face, color_level, 0);
    CellRect title_clip = clip.intersect(CellRect{box.x1 + 1, box.y1, right, box.y1 + 1});
    paint_text(screen, title_clip, box.x1 + 1, box.y1, title, title_style);
  }
}

// The face's image, scaled to the face's width and twice its height: each
// cell shows two pixels, the upper as the background of a lower half
// block, the lower as its foreground; a cell whose upper pixel is fully
// transparent stays a blank in the default colors. Scaling takes the
// nearest pixel, read straight from the image (painting allocates nothing).
void paint_image(Screen& screen, const Cell& image, const CellRect& box, const CellRect& clip, int32_t color_level) {
  uint32_t image_width = image::width_of(image), image_height = image::height_of(image);
  int32_t width = box.x2 - box.x1, height = box.y2 - box.y1;
  if (image_width == 0 || image_height == 0 || width <= 0 || height <= 0) return;
  const uint32_t* pixels = image::pixels_of(image);
  auto pixel_at = [&](int32_t column, int32_t pixel_row) {
    uint64_t x = static_cast<uint64_t>(column) * image_width / static_cast<uint64_t>(width);
    uint64_t y = static_cast<uint64_t>(pixel_row) * image_height / (2 * static_cast<uint64_t>(height));
    return pixels[y * image_width + x];
  };
  auto color_of = [&](uint32_t pixel) {
    uint32_t red = pixel >> 16 & 0xFF, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
    uint32_t transparency = 255 - (pixel >> 24);
    if (color_level >= 4) return color::true_color(red, green, blue);
    return color::rgb_to_256(red | green << 8 | blue << 16 | transparency << 24);
  };
  for (int32_t y = clip.y1; y < clip.y2; ++y) {
    for (int32_t x = clip.x1; x < clip.x2; ++x) {
      uint32_t upper = pixel_at(x - box.x1, 2 * (y - box.y1));
      uint32_t lower = pixel_at(x - box.x1, 2 * (y - box.y1) + 1);
      CellStyle style;
      if ((upper >> 24) == 0) {
        screen.put(x, y, U' ', style, clip);
        continue;
      }
      style.background = color_of(upper);
      style.foreground = color_of(lower);
      screen.put(x, y, kLowerHalfBlock, style, clip);
    }
  }
}

// The face painter: background, UI text, then (unless left out) the face's
// text or its dimmed hint, then the draw block.
void paint_face(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip, uint32_t text_flags,
                int32_t color_level) {
  const Cell& face = widget.face;
  Cell background = field(face, "color");
  if (stock_background(widget, background)) background = make_cell(TYPE_NONE);
  if (background.is(TYPE_TUPLE)) {
    uint32_t word = color_word(background, color_level);
    for (int32_t y = clip.y1; y < clip.y2; ++y)
      for (int32_t x = clip.x1; x < clip.x2; ++x) screen.fill(x, y, word);
  }
  Cell picture = field(face, "image");
  if (picture.is(TYPE_IMAGE)) paint_image(screen, picture, box, clip, color_level);
  TextStyle style = font_style(face, color_level, text_flags);
  if (widget.ui_text.is(TYPE_STRING)) {
    TextStyle ui_style = style;
    ui_style.attributes &= ~attribute::kMasked;
    paint_placed_text(screen, box, clip, face, code_points_of(widget.ui_text), ui_style);
  }
  if (widget.type == WidgetType::kRichText) {
    // A rich-text face's text is painted with the style block of its data.
    if ((text_flags & text_flag::kNoFaceText) == 0)
      paint_rich_text(screen, clip, box.x1, box.y1, face, style.foreground, style.attributes);
  } else if ((text_flags & text_flag::kNoFaceText) == 0) {
    std::u32string text = code_points_of(field(face, "text"));
    if (!text.empty()) {
      paint_placed_text(screen, box, clip, face, text, style);
    } else {
      std::u32string hint = code_points_of(option(face, "hint"));
      if (!hint.empty()) {
        style.attributes = (style.attributes & ~attribute::kMasked) | attribute::kDim;
        paint_placed_text(screen, box, clip, face, hint, style);
      }
    }
  }
  // The draw block comes last, over the face's area and its text; its
  // errors are raised to the Kel code that asked for the frame.
  constexpr uint32_t kDrawnAttributes = text_flag::kBold | text_flag::kDim | text_flag::kReverse | text_flag::kMasked;
  paint_draw_block(screen, DrawArea{box.x1, box.y1, clip, text_flags & kDrawnAttributes}, field(face, "draw"));
}

// A field or an area: its text scrolled so the caret stays inside it, its
// extent underlined so it shows even when empty, dimmed when disabled.
void paint_editable(Screen& screen, Display* display, Widget& widget, const CellRect& box, const CellRect& clip,
                    int32_t color_level) {
  const Cell& face = widget.face;
  bool area = widget.type == WidgetType::kArea;
  uint32_t masked = widget.has(widget_flag::kPassword) ? text_flag::kMasked : 0;
  paint_face(screen, widget, box, clip, text_flag::kNoFaceText | masked, color_level);
  std::u32string text = code_points_of(field(face, "text"));
  int32_t caret = std::clamp(widget.caret_index, 0, static_cast<int32_t>(text.size()));
  int32_t caret_line = 0, caret_column = 0;
  for (int32_t i = 0; i < caret; ++i) {
    char32_t c = text[static_cast<size_t>(i)];
    if (c == U'\n' && area) {
      ++caret_line;
      caret_column = 0;
    } else {
      caret_column += c < 0x20 ? 1 : std::max(unicode::char_width(c), 0);
    }
  }
  // The width of the caret's line: a text that fits is never scrolled.
  int32_t line_width = caret_column;
  for (size_t i = static_cast<size_t>(caret); i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\n') break;
    line_width += c < 0x20 ? 1 : std::max(unicode::char_width(c), 0);
  }
  int32_t width = std::max(box.x2 - box.x1, 1), height = area ? std::max(box.y2 - box.y1, 1) : 1;
  widget.scroll_x = std::min(widget.scroll_x, std::max(line_width + 1 - width, 0));
  if (caret_column < widget.scroll_x) widget.scroll_x = caret_column;
  if (caret_column >= widget.scroll_x + width) widget.scroll_x = caret_column - width + 1;
  if (caret_line < widget.scroll_y) widget.scroll_y = caret_line;
  if (caret_line >= widget.scroll_y + height) widget.scroll_y = caret_line - height + 1;
  widget.scroll_x = std::max(widget.scroll_x, 0);
  widget.scroll_y = area ? std::max(widget.scroll_y, 0) : 0;
  TextStyle style = font_style(face, color_level, masked);
  if (!area) {
    // A field shows one line: what follows a line break is not its text.
    size_t line_break = text.find(U'\n');
    if (line_break != std::u32string::npos) text.resize(line_break);
  }
  if (!text.empty()) {
    paint_text(screen, clip, box.x1 - widget.scroll_x, box.y1 - widget.scroll_y, text, style);
  } else {
    std::u32string hint = code_points_of(option(face, "hint"));
    style.attributes = (style.attributes & ~attribute::kMasked) | attribute::kDim;
    if (!hint.empty()) paint_text(screen, clip, box.x1, box.y1, hint, style);
  }
  bool disabled = widget.has(widget_flag::kDisabled);
  uint32_t extent = attribute::kUnderline | (disabled ? attribute::kDim : 0);
  for (int32_t y = clip.y1; y < clip.y2; ++y)
    for (int32_t x = clip.x1; x < clip.x2; ++x) screen.restyle(x, y, nullptr, nullptr, extent);
  if (widget.has(widget_flag::kFocused) && !disabled)
    if (display != nullptr) display->set_caret(box.x1 + caret_column - widget.scroll_x, box.y1 + caret_line - widget.scroll_y);
}

// The titles of a tab panel's tabs (its data), each shown as " title ",
// with "│" between them.
std::vector<std::u32string> tab_titles(const Cell& face) {
  std::vector<std::u32string> titles;
  Cell data = field(face, "data");
  if (!data.is(TYPE_BLOCK)) return titles;
  for (uint32_t i = block::clamped_index(&data); i < block::length_from_head(&data); ++i) {
    Cell title = *block::rs_abs_at(&data, i);
    titles.push_back(U" " + code_points_of(title) + U" ");
  }
  return titles;
}

int32_t columns_of(std::u32string_view text) { return measure_text(text, 0, false).columns; }

// The tab bar on a tab panel's top row, over its pages' empty first row:
// the chosen tab bold, reversed while the panel has the focus.
void paint_tab_bar(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip) {
  CellRect row = clip.intersect(CellRect{box.x1, box.y1, box.x2, box.y1 + 1});
  if (row.empty()) return;
  Cell selected = field(widget.face, "selected");
  int32_t chosen = selected.is(TYPE_INTEGER) ? integer::get(selected) : 1;
  int32_t x = box.x1, index = 0;
  CellStyle rule;
  for (int32_t column = row.x1; column < row.x2; ++column) screen.put(column, box.y1, kEdgeHorizontal, rule, row);
  for (const std::u32string& title : tab_titles(widget.face)) {
    ++index;
    if (index > 1) x += screen.put(x, box.y1, kEdgeVertical, rule, row) > 0 ? 1 : 1;
    TextStyle style;
    if (index == chosen) {
      style.attributes = attribute::kBold | (widget.has(widget_flag::kFocused) ? attribute::kReverse : attribute::kUnderline);
    }
    // The title's own cells are blanked first: the rule must not show
    // through a title's spaces.
    for (int32_t column = 0; column < columns_of(title); ++column) {
      CellStyle blank;
      blank.attributes = style.attributes;
      screen.put(x + column, box.y1, U' ', blank, row);
    }
    paint_text(screen, row, x, box.y1, title, style);
    x += columns_of(title);
  }
}

// A slider: its track with the knob where its value puts it, and the
// value in percent when the face is wide enough.
void paint_slider(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip) {
  double value = control_value(field(widget.face, "data"));
  int32_t track = slider_track_width(widget);
  int32_t knob = static_cast<int32_t>(std::lround(value * std::max(track - 1, 0)));
  for (int32_t i = 0; i < track; ++i) {
    CellStyle style;
    if (i == knob && widget.has(widget_flag::kFocused)) style.attributes = attribute::kReverse;
    screen.put(box.x1 + i, box.y1, i == knob ? U'█' : i < knob ? U'━' : U'─', style, clip);
  }
  if (track < widget.width()) {
    std::string percent = std::to_string(static_cast<int32_t>(std::lround(value * 100))) + "%";
    std::u32string text = code_points_of_utf8(percent);
    TextStyle style;
    paint_text(screen, clip, box.x2 - static_cast<int32_t>(text.size()), box.y1, text, style);
  }
}

// A scroller: an arrow at each end and the thumb on the track between.
void paint_scroller(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip) {
  double value = control_value(field(widget.face, "data"));
  bool vertical = widget.height() > widget.width();
  int32_t length = vertical ? widget.height() : widget.width();
  if (length < 1) return;
  int32_t track = std::max(length - 2, 1);
  int32_t thumb = 1 + static_cast<int32_t>(std::lround(value * std::max(track - 1, 0)));
  for (int32_t i = 0; i < length; ++i) {
    char32_t c = i == 0 ? (vertical ? U'▲' : U'◀') : i == length - 1 ? (vertical ? U'▼' : U'▶') : i == thumb ? U'█' : U'░';
    CellStyle style;
    if (i == thumb && widget.has(widget_flag::kFocused)) style.attributes = attribute::kReverse;
    if (vertical) screen.put(box.x1, box.y1 + i, c, style, clip);
    else screen.put(box.x1 + i, box.y1, c, style, clip);
  }
}

// A calendar: the month's grid when the face has room for it (20x8),
// else the month and the chosen day on two lines; the chosen day
// reversed.
void paint_calendar(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  Cell date = calendar_date(field(widget.face, "data"));
  uint32_t packed = date.data1;
  int32_t year = date::year_of(packed), month = date::month_of(packed), day = date::day_of(packed);
  TextStyle plain;
  TextStyle chosen;
  chosen.attributes = attribute::kReverse | (widget.has(widget_flag::kFocused) ? attribute::kBold : 0);
  std::string heading = kMonths[std::clamp(month, 1, 12) - 1];
  // A face too narrow for the month's name shows its first three letters.
  if (static_cast<int32_t>(heading.size()) + 5 > widget.width()) heading.resize(3);
  heading += " " + std::to_string(year);
  paint_text(screen, clip, box.x1, box.y1, code_points_of_utf8(heading), plain);
  int32_t first = date::date_to_days(year, month, 1);
  int32_t last = date::date_to_days(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) - first;
  if (widget.width() >= 20 && widget.height() >= 8) {
    for (int32_t d = 0; d < 7; ++d) paint_text(screen, clip, box.x1 + d * 3, box.y1 + 1, code_points_of_utf8(kDays[d]), plain);
    int32_t column = date::weekday(first) - 1, row = 2;
    for (int32_t d = 1; d <= last; ++d) {
      std::string number = (d < 10 ? " " : "") + std::to_string(d);
      paint_text(screen, clip, box.x1 + column * 3, box.y1 + row, code_points_of_utf8(number), d == day ? chosen : plain);
      if (++column == 7) {
        column = 0;
        ++row;
      }
    }
    return;
  }
  std::string line = std::string(kDays[date::weekday(first + day - 1) - 1]) + " " + std::to_string(day);
  paint_text(screen, clip, box.x1, box.y1 + 1, code_points_of_utf8(line), chosen);
}

// A drop list or drop-down: its text (the chosen entry) and a mark at its
// right edge that says it opens.
void paint_drop_list(Screen& screen, const Widget& widget, const CellRect& box, const CellRect& clip) {
  CellStyle mark;
  if (widget.has(widget_flag::kFocused)) mark.attributes = attribute::kReverse;
  screen.put(box.x2 - 1, box.y1, widget.list_open ? U'▲' : U'▼', mark, clip);
  for (int32_t x = clip.x1; x < clip.x2; ++x)
    for (int32_t y = clip.y1; y < clip.y2; ++y) screen.restyle(x, y, nullptr, nullptr, attribute::kUnderline);
}

// The open list of a drop list, over what lies below the face (above it
// when there is no room below).
void paint_open_list(Screen& screen, Widget& widget, const CellRect& face_box, int32_t color_level) {
  Cell data = field(widget.face, "data");
  if (!data.is(TYPE_BLOCK) && !data.is(TYPE_HASH)) return;
  int32_t start = static_cast<int32_t>(block::clamped_index(&data));
  int32_t count = static_cast<int32_t>(block::length_from_head(&data)) - start;
  if (count <= 0) return;
  int32_t below = screen.height() - face_box.y2, above = face_box.y1;
  int32_t rows = std::min(count, 8);
  int32_t top = face_box.y2;
  if (rows > below && above > below) {
    rows = std::min(rows, above);
    top = face_box.y1 - rows;
  } else {
    rows = std::min(rows, below);
  }
  if (rows <= 0) return;
  int32_t highlight = std::clamp(widget.list_highlight, 1, count);
  if (highlight - 1 < widget.list_first) widget.list_first = highlight - 1;
  if (highlight - 1 >= widget.list_first + rows) widget.list_first = highlight - rows;
  widget.list_first = std::clamp(widget.list_first, 0, std::max(count - rows, 0));
  int32_t width = std::max(face_box.x2 - face_box.x1, 1);
  widget.list_box = CellRect{face_box.x1, top, face_box.x1 + width, top + rows}.intersect(screen.bounds());
  Cell background = field(widget.face, "color");
  for (int32_t row = 0; row < rows; ++row) {
    int32_t entry = widget.list_first + row;
    CellStyle blank;
    blank.background = color_word(background, color_level);
    blank.attributes = entry + 1 == highlight ? attribute::kReverse : 0;
    for (int32_t x = 0; x < width; ++x) screen.put(face_box.x1 + x, top + row, U' ', blank, widget.list_box);
    Cell item = *block::rs_abs_at(&data, static_cast<uint32_t>(start + entry));
    std::u32string text = item.is(TYPE_STRING) ? code_points_of(item) : code_points_of_utf8("?");
    TextStyle style;
    style.attributes = blank.attributes;
    paint_text(screen, widget.list_box, face_box.x1, top + row, text, style);
  }
}

void paint_widget(Screen& screen, Display* display, WidgetTree& tree, Widget& widget, int32_t x, int32_t y,
                  const CellRect& parent_clip, int32_t color_level) {
  if (widget.has(widget_flag::kHidden)) return;
  CellRect box{x, y, x + widget.width(), y + widget.height()};
  CellRect clip = box.intersect(parent_clip).intersect(screen.bounds());
  if (clip.empty()) return;
  bool focused = widget.has(widget_flag::kFocused);
  switch (widget.type) {
    case WidgetType::kWindow:
      break;
    case WidgetType::kField:
    case WidgetType::kArea:
      paint_editable(screen, display, widget, box, clip, color_level);
      break;
    case WidgetType::kButton:
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr | (focused ? text_flag::kReverse : 0),
                 color_level);
      break;
    case WidgetType::kCheck:
    case WidgetType::kRadio:
      paint_face(screen, widget, box, clip,
                 text_flag::kInterpretSgr | text_flag::kNoFaceText | (focused ? text_flag::kReverse : 0), color_level);
      break;
    case WidgetType::kProgress:
    case WidgetType::kTextList:
      // The UI text is the face's text too; painted once, its SGR
      // sequences read as attributes.
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr | text_flag::kNoFaceText, color_level);
      break;
    case WidgetType::kBase:
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr, color_level);
      if (widget.has(widget_flag::kNamesCaretFace)) {
        // The base stands for the caret of the face its options name: that
        // face shows a caret, here, while it has the focus.
        if (Widget* owner = tree.widget_of(option(widget.face, "caret"))) {
          owner->flags |= widget_flag::kShowsCaret;
          if (owner->has(widget_flag::kFocused) && display != nullptr) display->set_caret(x, y);
        }
      }
      break;
    case WidgetType::kGroupBox:
      paint_face(screen, widget, box, clip, text_flag::kNoFaceText, color_level);
      paint_frame(screen, box, clip, widget.face, color_level);
      break;
    case WidgetType::kSlider:
      paint_face(screen, widget, box, clip, text_flag::kNoFaceText, color_level);
      paint_slider(screen, widget, box, clip);
      break;
    case WidgetType::kScroller:
      paint_face(screen, widget, box, clip, text_flag::kNoFaceText, color_level);
      paint_scroller(screen, widget, box, clip);
      break;
    case WidgetType::kCalendar:
      paint_face(screen, widget, box, clip, text_flag::kNoFaceText, color_level);
      paint_calendar(screen, widget, box, clip);
      break;
    case WidgetType::kToggle: {
      // Pressed in (reversed) while it is on; underlined while it has the
      // focus.
      Cell data = field(widget.face, "data");
      bool on = data.is(TYPE_LOGIC) && logic::get(data) != 0;
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr, color_level);
      uint32_t look = (on ? attribute::kReverse : 0) | (focused ? attribute::kBold | attribute::kUnderline : 0);
      for (int32_t row = clip.y1; row < clip.y2; ++row)
        for (int32_t column = clip.x1; column < clip.x2; ++column) screen.restyle(column, row, nullptr, nullptr, look);
      break;
    }
    case WidgetType::kDropList:
    case WidgetType::kDropDown:
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr, color_level);
      paint_drop_list(screen, widget, box, clip);
      break;
    default:
      paint_face(screen, widget, box, clip, text_flag::kInterpretSgr, color_level);
      break;
  }
  for (uint32_t id : tree.children(widget)) {
    Widget* child = tree.find(id);
    if (child == nullptr) continue;
    paint_widget(screen, display, tree, *child, x + static_cast<int32_t>(child->x1),
                 y + static_cast<int32_t>(child->y1), clip, color_level);
  }
  if (widget.type == WidgetType::kTabPanel) paint_tab_bar(screen, widget, box, clip);
}

}  // namespace

uint32_t color_word(const Cell& tuple, int32_t) {
  // Faces, fonts, borders, draw blocks and rich text keep to the 256-color
  // palette whatever the terminal's depth (only images use true colors):
  // the palette is what every color terminal shows alike.
  if (!tuple.is(TYPE_TUPLE)) return color::kDefault;
  const uint8_t* bytes = tuple::bytes_of(tuple);
  uint32_t size = tuple::size_of(tuple);
  uint32_t red = size > 0 ? bytes[0] : 0, green = size > 1 ? bytes[1] : 0, blue = size > 2 ? bytes[2] : 0;
  uint32_t alpha = size > 3 ? bytes[3] : 0;
  if (alpha == 255) return color::kDefault;
  return color::rgb_to_256(red | green << 8 | blue << 16 | alpha << 24);
}

std::u32string code_points_of(const Cell& string) {
  if (!string.is(TYPE_STRING)) return {};
  return code_points_of_utf8(string::to_std_string(string));
}

std::u32string code_points_of_utf8(std::string_view bytes) {
  std::u32string points;
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    int32_t code_point = 0;
    at = unicode::fast_decode_utf8_char(at, &code_point);
    points.push_back(code_point < 0 ? U'\uFFFD' : static_cast<char32_t>(code_point));
  }
  return points;
}

void paint_window(Screen& screen, Display& display, WidgetTree& tree, Widget& window, int32_t color_level) {
  WindowRecord* record = tree.window_record(window.id);
  int32_t top = record != nullptr ? record->title_rows : 0;
  int32_t scroll = record != nullptr ? record->scroll_y : 0;
  if (top > 0 && screen.height() > 0) {
    // The title row: "─ Title ───…", the title in bold.
    CellRect row{0, 0, screen.width(), 1};
    CellStyle rule;
    rule.attributes = attribute::kDim;
    for (int32_t x = 0; x < screen.width(); ++x) screen.put(x, 0, kEdgeHorizontal, rule, row);
    std::u32string title = code_points_of(field(window.face, "text"));
    if (!title.empty()) {
      title = U" " + title + U" ";
      TextStyle style;
      style.attributes = attribute::kBold;
      paint_text(screen, row.intersect(CellRect{1, 0, screen.width() - 1, 1}), 1, 0, title, style);
    }
  }
  CellRect content = CellRect{0, top, screen.width(), screen.height()}.intersect(screen.bounds());
  paint_widget(screen, &display, tree, window, 0, top - scroll, content, color_level);
  // An open drop list lies over everything else.
  Widget* focused = record != nullptr ? tree.find(record->focused) : nullptr;
  if (focused != nullptr && focused->list_open) {
    focused->list_box = CellRect{};
    CellRect box = tree.absolute_box(*focused);
    box.y1 += top - scroll;
    box.y2 += top - scroll;
    paint_open_list(screen, *focused, box, color_level);
  }
}

void paint_face_tree(Screen& screen, WidgetTree& tree, Widget& widget, int32_t color_level) {
  paint_widget(screen, nullptr, tree, widget, 0, 0, screen.bounds(), color_level);
}

int32_t tab_title_at(const Widget& widget, int32_t column) {
  int32_t x = 0, index = 0;
  for (const std::u32string& title : tab_titles(widget.face)) {
    ++index;
    if (index > 1) ++x;
    int32_t width = columns_of(title);
    if (column >= x && column < x + width) return index;
    x += width;
  }
  return 0;
}

}  // namespace kel::tui
