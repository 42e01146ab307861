// The terminal GUI's events (see widget_events.h).
#include "gui/terminal/widget_events.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/string.h"
#include "gui/faces.h"
#include "gui/terminal/widget_painter.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kel::tui {

using gui::faces::field;

namespace {

// Two releases closer together than this make a double click.
constexpr int32_t kDoubleClickMilliseconds = 500;
// The time since the last release stops counting here. Any longer gap is past the double-click
// limit anyway.
constexpr int32_t kRepeatLimitMilliseconds = 800;
// Plain key codes. Both 8 and 127 count as backspace, since terminals send either.
constexpr int32_t kBackspace = 8, kDeleteBack = 127, kTab = 9, kLineFeed = 10, kEnter = 13, kSpace = 32;
constexpr int32_t kControlB = 2, kControlF = 6;

// Control characters take one column each, and a negative width from `char_width` counts as 0. Two
// wide characters and an 'a' take 5 columns.
int32_t columns_of(std::u32string_view text) {
  int32_t columns = 0;
  for (char32_t c : text) columns += c < 0x20 ? 1 : std::max(unicode::char_width(c), 0);
  return columns;
}

// Encodes each code point as UTF-8 in one, two, three or four bytes by its range; U+00E9 becomes
// the two bytes C3 A9.
std::string utf8_of(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    uint32_t code = c;
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      bytes += static_cast<char>(0xC0 | code >> 6);
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | code >> 12);
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | code >> 18);
      bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

bool is_key(int32_t type) { return type == event_type::kKey; }

}  // namespace

// Faces in windows that are not active are not on screen, so changes to them do not mark the
// display dirty.
void EventRouter::redraw(uint32_t id) {
  Widget* widget = tree_.find(id);
  Widget* window = tree_.active_window();
  if (widget != nullptr && window != nullptr && widget->window == window->id) display_.mark_dirty();
}

// Drops every reference the router keeps to the widget (hover, capture, press path and timers), so
// later events are not routed to a removed id.
void EventRouter::forget(uint32_t id) {
  if (hovered_ == id) hovered_ = 0;
  if (captured_ == id) captured_ = 0;
  pressed_.erase(std::remove(pressed_.begin(), pressed_.end(), id), pressed_.end());
  remove_timers(id);
}

// The built-in reaction runs before the face's Kel actors. It may remove the face, in which case
// nothing is dispatched and false is returned. Disabled faces get nothing. Otherwise the result is
// what the dispatch returns.
bool EventRouter::deliver(uint32_t id, int32_t type, const EventDetails& details) {
  Widget* widget = tree_.find(id);
  if (widget == nullptr || widget->has(widget_flag::kDisabled)) return false;
  stack::Guard guard;
  Cell face = *stack::push(widget->face);  // kept alive while Kel code runs
  react(*widget, type, details);
  if (tree_.find(id) == nullptr) return false;
  return kel_.dispatch(face, type, details);
}

// Nothing happens when the tree does not move focus. Otherwise the face that had focus hears
// `unfocus` before the new one hears `focus`.
void EventRouter::focus(uint32_t id) {
  Widget* widget = tree_.find(id);
  if (widget == nullptr) return;
  uint32_t previous = 0;
  if (!tree_.focus(*widget, &previous)) return;
  display_.mark_dirty();
  EventDetails details;
  if (previous != 0) deliver(previous, event_type::kUnfocus, details);
  deliver(id, event_type::kFocus, details);
}

// Only progress bars, text lists, check boxes and radio buttons have a Kel helper that builds
// their display text; other types keep theirs.
void EventRouter::build_ui(uint32_t id) {
  Widget* widget = tree_.find(id);
  if (widget == nullptr) return;
  const char* helper = nullptr;
  switch (widget->type) {
    case WidgetType::kProgress: helper = "make-progress-ui"; break;
    case WidgetType::kTextList: helper = "make-text-list-ui"; break;
    case WidgetType::kCheck: helper = "make-checkbox-ui"; break;
    case WidgetType::kRadio: helper = "make-radio-ui"; break;
    default: return;
  }
  stack::Guard guard;
  Cell face = *stack::push(widget->face);
  Cell ui = kel_.call_helper(helper, face);
  // The helper runs Kel code, so the widget is looked up again. A result that is not a string
  // clears the text to none.
  if (Widget* built = tree_.find(id)) built->ui_text = ui.is(TYPE_STRING) ? ui : make_cell(TYPE_NONE);
}

// --- Keys ---------------------------------------------------------------------------------

void EventRouter::key(int32_t key, uint32_t flags) {
  // Keys go to the focused face, or to the active window when nothing has focus. A zero key, or a
  // disabled target, drops the key.
  Widget* widget = tree_.focused_widget();
  if (widget == nullptr) widget = tree_.active_window();
  if (widget == nullptr || key == 0 || widget->has(widget_flag::kDisabled)) return;
  uint32_t id = widget->id;
  EventDetails details;
  details.key = key;
  details.special = (flags & event_flag::kSpecialKey) != 0;
  // The special-key bit moves into `special`, and the other modifier flags stay in `flags`.
  details.flags = flags & ~event_flag::kSpecialKey;
  // While a list is open its keys skip the actors entirely, so Escape closes the list, not the
  // window.
  if (widget->list_open) {
    // An open list takes every key first: Esc closes it, not the window.
    react(*widget, event_type::kKey, details);
    return;
  }
  stack::Guard guard;
  Cell face = *stack::push(widget->face);
  // A handled `key-down` stops everything. Otherwise `key` goes to the actors, and only an
  // unhandled key reaches the built-in reaction, so an actor can replace any built-in key
  // behaviour.
  if (kel_.dispatch(face, event_type::kKeyDown, details)) return;
  if (tree_.find(id) == nullptr || kel_.dispatch(face, event_type::kKey, details)) return;
  if (Widget* still = tree_.find(id)) react(*still, event_type::kKey, details);
}

// The built-in behaviour for each widget type. Types not listed here go to `control_event`.
void EventRouter::react(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  switch (widget.type) {
    case WidgetType::kButton:
      if (is_key(type)) {
        // Space presses a button through a full `click` delivery, so its actors run. Every key
        // repaints the button.
        if (!details.special && details.key == kSpace) deliver(id, event_type::kClick, EventDetails{});
        redraw(id);
      }
      break;
    case WidgetType::kField:
    case WidgetType::kArea:
      if (is_key(type) || type == event_type::kClick) edit_field(widget, type, details);
      break;
    case WidgetType::kCheck:
    case WidgetType::kRadio:
      // Space or a click sets a check box or radio button; focus changes only repaint.
      if ((is_key(type) && !details.special && details.key == kSpace) || type == event_type::kClick) toggle(widget);
      else if (type == event_type::kFocus || type == event_type::kUnfocus) redraw(id);
      break;
    case WidgetType::kTextList:
      if (is_key(type) || type == event_type::kClick) {
        move_list_selection(widget, type, details);
      } else if (type == event_type::kFocus || type == event_type::kUnfocus) {
        // A text list rebuilds its text when focus changes, since the helper's result may depend
        // on focus.
        build_ui(id);
        redraw(id);
      }
      break;
    default:
      control_event(widget, type, details);
      break;
  }
}

namespace {

// The caret's line and column (in code points) in a text of lines.
struct LineColumn {
  int32_t line = 0, column = 0;
};
LineColumn line_column_of(std::u32string_view text, int32_t index) {
  LineColumn at;
  for (int32_t i = 0; i < index && i < static_cast<int32_t>(text.size()); ++i) {
    if (text[static_cast<size_t>(i)] == U'\n') {
      ++at.line;
      at.column = 0;
    } else {
      ++at.column;
    }
  }
  return at;
}
// The index of a line's first character (the text's end past its last).
int32_t line_start(std::u32string_view text, int32_t line) {
  int32_t index = 0;
  for (int32_t seen = 0; seen < line; ++index) {
    if (index >= static_cast<int32_t>(text.size())) return index;
    if (text[static_cast<size_t>(index)] == U'\n') ++seen;
  }
  return index;
}
// Returns the index of the next newline at or after `from`, or the text's length.
int32_t line_end(std::u32string_view text, int32_t from) {
  while (from < static_cast<int32_t>(text.size()) && text[static_cast<size_t>(from)] != U'\n') ++from;
  return from;
}

}  // namespace

// Works on the text as code points: caret moves, edits, then re-encoding to UTF-8. `caret_index`
// counts code points, while `caret_column` counts screen columns for drawing.
void EventRouter::edit_field(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  bool area = widget.type == WidgetType::kArea;
  stack::Guard guard;
  Cell face = *stack::push(widget.face);
  Cell text_cell = field(face, "text");
  // A face without string text gets an empty one first. Because that runs Kel code, the widget is
  // looked up again afterwards.
  if (!text_cell.is(TYPE_STRING)) {
    kel_.set_facet(face, "text", *string::load_cstr("", 0, string::kEncodingUtf8));
    text_cell = field(face, "text");
  }
  std::u32string text = code_points_of(text_cell);
  Widget* at = tree_.find(id);
  if (at == nullptr) return;
  int32_t length = static_cast<int32_t>(text.size());
  // The text may have changed since the caret was placed, so the caret is clamped into it.
  int32_t caret = std::clamp(at->caret_index, 0, length);
  bool changed = false;
  if (type == event_type::kClick) {
    // The caret goes before the character under the pointer, in the line
    // under it for an area (both counted from what the face scrolled by).
    int32_t line = area ? std::max(static_cast<int32_t>(details.y) + at->scroll_y, 0) : 0;
    int32_t target = static_cast<int32_t>(details.x) + at->scroll_x;
    caret = line_start(text, line);
    int32_t end = line_end(text, caret);
    int32_t column = 0;
    while (caret < end) {
      // The caret stops before the first character that would cross the target column. In "a" then
      // a wide character, a target of 2 leaves the caret at 1, before the wide one.
      int32_t width = columns_of(std::u32string_view(&text[static_cast<size_t>(caret)], 1));
      if (column + width > target) break;
      column += width;
      ++caret;
    }
  } else {
    int32_t key = details.key;
    if (details.special) {
      LineColumn now = line_column_of(text, caret);
      switch (key) {
        case special_key::kLeft: caret = std::max(caret - 1, 0); break;
        case special_key::kRight: caret = std::min(caret + 1, length); break;
        // In an area, Home and End stay on the caret's line; in a field they go to the whole
        // text's ends.
        case special_key::kHome: caret = area ? line_start(text, now.line) : 0; break;
        case special_key::kEnd: caret = area ? line_end(text, caret) : length; break;
        case special_key::kDelete:
          if (caret < length) {
            text.erase(static_cast<size_t>(caret), 1);
            changed = true;
          }
          break;
        case special_key::kUp:
        case special_key::kDown:
        case special_key::kPageUp:
        case special_key::kPageDown: {
          // A field ignores vertical keys, leaving them to other handlers.
          if (!area) return;
          // PageUp and PageDown move by one less than the area's height, and by at least one line.
          int32_t step = key == special_key::kUp || key == special_key::kDown ? 1 : std::max(at->height() - 1, 1);
          int32_t line = key == special_key::kUp || key == special_key::kPageUp ? now.line - step : now.line + step;
          // The number of lines is the number of newlines plus one.
          int32_t lines = line_column_of(text, length).line + 1;
          line = std::clamp(line, 0, lines - 1);
          int32_t start = line_start(text, line);
          // The caret keeps its column in code points, but never past the end of the target line.
          caret = std::min(start + now.column, line_end(text, start));
          break;
        }
        default: return;
      }
    } else if (key == 0 || key == kTab || key == kLineFeed || (key == kEnter && !area)) {
      return;  // left to the actors
    } else if (key == kEnter) {
      text.insert(static_cast<size_t>(caret), 1, U'\n');
      ++caret;
      changed = true;
    } else if (key == kControlB) {
      caret = std::max(caret - 1, 0);
    } else if (key == kControlF) {
      caret = std::min(caret + 1, length);
    } else if (key == kBackspace || key == kDeleteBack) {
      if (caret > 0) {
        text.erase(static_cast<size_t>(caret - 1), 1);
        --caret;
        changed = true;
      }
    } else if (key >= kSpace) {
      // Text longer than the face scrolls inside it.
      text.insert(static_cast<size_t>(caret), 1, static_cast<char32_t>(key));
      ++caret;
      changed = true;
    } else {
      // Any other control character is ignored.
      return;
    }
  }
  at->caret_index = caret;
  // Display columns take wide characters into account, so the caret is drawn in the right cell.
  at->caret_column = columns_of(std::u32string_view(text).substr(0, static_cast<size_t>(caret)));
  if (changed) {
    // Only a changed text is re-encoded and stored, so caret moves run no Kel code.
    std::string bytes = utf8_of(text);
    Cell updated = *string::load_cstr(bytes.data(), static_cast<uint32_t>(bytes.size()), string::kEncodingUtf8);
    kel_.set_facet(face, "text", updated);
    // The face's own actor hears of the change (its on-change), after the
    // text and what reacts to it are up to date.
    if (Widget* still = tree_.find(id)) {
      // The caret is stored again on the widget found after the facet was set, since setting it
      // ran Kel code.
      still->caret_index = caret;
      kel_.dispatch(face, event_type::kChange, EventDetails{});
    }
  }
  // Repaints in every case that gets here, so caret moves show as well.
  display_.mark_dirty();
}

// A radio button is always turned on. Otherwise none becomes true, a logic value flips, and any
// other value becomes false.
void EventRouter::toggle(Widget& widget) {
  uint32_t id = widget.id;
  stack::Guard guard;
  Cell face = *stack::push(widget.face);
  Cell data = field(face, "data");
  Cell value;
  if (widget.type == WidgetType::kRadio) value = logic::make(true);
  else if (data.is(TYPE_NONE)) value = logic::make(true);
  else if (data.is(TYPE_LOGIC)) value = logic::make(logic::get(data) == 0);
  else value = logic::make(false);
  // Stores the new value, which turns the other radio buttons of the pane off.
  kel_.set_facet(face, "data", value);
  build_ui(id);
  // Setting a radio button turns the others of its pane off; their looks
  // follow at once.
  Widget* set = tree_.find(id);
  if (set != nullptr && set->type == WidgetType::kRadio) {
    if (Widget* parent = tree_.find(set->parent)) {
      for (uint32_t sibling : tree_.children(*parent)) {
        Widget* other = tree_.find(sibling);
        // Each sibling radio rebuilds its display text, so the ones turned off show at once.
        if (sibling != id && other != nullptr && other->type == WidgetType::kRadio) build_ui(sibling);
      }
    }
  }
  redraw(id);
  // `change` goes through `deliver`, so the widget's built-in reaction to it runs before the
  // actors.
  deliver(id, event_type::kChange, EventDetails{});
}

// `widget.data` holds the index of the first row shown. Rows and entries are numbered from 1 for
// `selected`.
void EventRouter::move_list_selection(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  stack::Guard guard;
  Cell face = *stack::push(widget.face);
  Cell data = field(face, "data");
  if (!data.is(TYPE_BLOCK) && !data.is(TYPE_HASH)) return;
  int32_t count = static_cast<int32_t>(block::length_from_head(&data)) - static_cast<int32_t>(block::clamped_index(&data));
  Cell selected_cell = field(face, "selected");
  int32_t selected = selected_cell.is(TYPE_INTEGER) ? integer::get(selected_cell) : 0;
  int32_t chosen = selected;
  if (type == event_type::kClick) {
    // A click on row y picks the entry shown there; a click below the last entry picks nothing.
    chosen = widget.data + static_cast<int32_t>(details.y) + 1;
    if (chosen > count) return;
  } else if (details.special && details.key == special_key::kUp) {
    // With nothing selected (0), both Up and Down pick the first entry. In an empty list Down
    // gives 0, which the check below rejects.
    chosen = std::max(selected - 1, 1);
  } else if (details.special && details.key == special_key::kDown) {
    chosen = std::min(selected + 1, count);
  } else {
    return;
  }
  if (chosen == selected || chosen < 1) return;
  // The selection stays in the rows the list shows.
  int32_t height = std::max(widget.height(), 1);
  if (chosen - 1 < widget.data) widget.data = chosen - 1;
  // Scrolls just far enough to show the choice. With height 5 and the first row shown at 0,
  // choosing 7 moves the first row shown to 2, so rows 3 to 7 are visible.
  if (chosen - 1 >= widget.data + height) widget.data = chosen - height;
  EventDetails picked;
  picked.picked = chosen;
  // `select` goes out first. If its actor changes `selected` itself, that choice stands, and
  // nothing more is set or sent.
  bool done = kel_.dispatch(face, event_type::kSelect, picked);
  Cell now = field(face, "selected");
  bool unchanged = now.is(TYPE_INTEGER) ? integer::get(now) == selected : selected == 0;
  if (!unchanged || tree_.find(id) == nullptr) return;
  kel_.set_facet(face, "selected", integer::make(chosen));
  build_ui(id);
  redraw(id);
  // `change` goes out only when `select` was not handled.
  if (!done) deliver(id, event_type::kChange, picked);
}

// --- The mouse -------------------------------------------------------------------------------

void EventRouter::mouse(const MouseAction& reported) {
  Widget* window = tree_.active_window();
  if (window == nullptr) return;
  // Rows count from the window's faces: below its title row, and down by
  // what a window taller than the terminal is scrolled by.
  if (reported.kind == MouseAction::Kind::kButton && open_list_press(reported)) return;
  MouseAction action = reported;
  if (WindowRecord* record = tree_.window_record(window->id))
    action.y -= static_cast<float>(record->title_rows - record->scroll_y);
  switch (action.kind) {
    case MouseAction::Kind::kButton: button_event(window->id, action); break;
    case MouseAction::Kind::kMotion: motion(window->id, action); break;
    case MouseAction::Kind::kWheel: {
      std::vector<uint32_t> path = tree_.path_at(window->id, action.x, action.y);
      // The wheel goes to the deepest enabled face under the pointer and to that face only, in its
      // own coordinates.
      for (auto id = path.rbegin(); id != path.rend(); ++id) {
        Widget* widget = tree_.find(*id);
        if (widget == nullptr || widget->has(widget_flag::kDisabled)) continue;
        CellRect box = tree_.absolute_box(*widget);
        EventDetails details;
        details.flags = action.flags;
        details.x = action.x - static_cast<float>(box.x1);
        details.y = action.y - static_cast<float>(box.y1);
        details.picked = action.picked;
        details.wheel = true;
        deliver(*id, event_type::kWheel, details);
        break;
      }
      break;
    }
    case MouseAction::Kind::kNone: break;
  }
}

// Returns true when the action is used up. While a list is open, every button action other than a
// press is swallowed.
bool EventRouter::open_list_press(const MouseAction& action) {
  Widget* focused = tree_.focused_widget();
  if (focused == nullptr || !focused->list_open) return false;
  if (action.type != event_type::kDown) return true;
  int32_t x = static_cast<int32_t>(action.x), y = static_cast<int32_t>(action.y);
  const CellRect& box = focused->list_box;
  focused->list_open = false;
  display_.mark_dirty();
  if (box.contains(x, y)) {
    // Entries are numbered from 1, counting the rows scrolled off above. With the box at row 10
    // and 3 rows scrolled off, a press on row 12 picks entry 6.
    choose_entry(focused->id, y - box.y1 + focused->list_first + 1);
    return true;
  }
  // A press elsewhere closes the list and goes on as a press there.
  return false;
}

// A press records the path under the pointer and who captures it. The release sends `click` only
// when it lands on a face that was on the pressed path. It also resets the press state and the
// double-click timing.
void EventRouter::button_event(uint32_t window, const MouseAction& action) {
  std::vector<uint32_t> path = tree_.path_at(window, action.x, action.y);
  if (path.empty()) return;
  uint32_t deepest = path.back();
  auto details_for = [&](uint32_t id) {
    EventDetails details;
    details.flags = action.flags;
    if (Widget* widget = tree_.find(id)) {
      CellRect box = tree_.absolute_box(*widget);
      details.x = action.x - static_cast<float>(box.x1);
      details.y = action.y - static_cast<float>(box.y1);
    }
    return details;
  };
  bool going_down = action.type == event_type::kDown || action.type == event_type::kMidDown ||
                    action.type == event_type::kAltDown;
  if (going_down) {
    // The face under the pointer from the last motion takes the capture; without one, the deepest
    // face does.
    captured_ = hovered_ != 0 ? hovered_ : deepest;
    pressed_ = path;
    deliver(deepest, action.type, details_for(deepest));
    return;
  }
  deliver(deepest, action.type, details_for(deepest));
  if (action.type == event_type::kUp && std::find(pressed_.begin(), pressed_.end(), deepest) != pressed_.end()) {
    // `press_state_` is 2 after a release, and `repeat_milliseconds_` counts since then, so a
    // double click is a second release within 500 ms. A handled click suppresses the
    // `double-click` event.
    bool double_click = press_state_ == 2 && repeat_milliseconds_ < kDoubleClickMilliseconds;
    EventDetails details = details_for(deepest);
    bool done = deliver(deepest, event_type::kClick, details);
    if (double_click && !done) deliver(deepest, event_type::kDoubleClick, details);
    // State 10 makes the next release reset to 0 instead of 2, so a third quick click does not
    // count as another double click.
    if (double_click) press_state_ = 10;
    Widget* hit = tree_.find(deepest);
    // A click gives focus to a focusable face that does not have it.
    if (hit != nullptr && hit->has(widget_flag::kFocusable) && !hit->has(widget_flag::kFocused)) focus(deepest);
  }
  if (Widget* captured = tree_.find(captured_)) {
    // A captured face that the pointer left while the button was held also gets the release, so it
    // can end a drag.
    if (captured->has(widget_flag::kLeftWhileCaptured) && captured_ != deepest) {
      captured->flags &= ~widget_flag::kLeftWhileCaptured;
      deliver(captured_, action.type, details_for(captured_));
    }
  }
  captured_ = 0;
  pressed_.clear();
  press_state_ = press_state_ == 10 ? 0 : 2;
  repeat_milliseconds_ = 0;
}

void EventRouter::motion(uint32_t window, const MouseAction& action) {
  std::vector<uint32_t> path = tree_.path_at(window, action.x, action.y);
  if (path.empty()) return;
  uint32_t deepest = path.back();
  auto details_for = [&](uint32_t id, float x, float y, uint32_t extra) {
    EventDetails details;
    details.flags = action.flags | extra;
    if (Widget* widget = tree_.find(id)) {
      CellRect box = tree_.absolute_box(*widget);
      details.x = x - static_cast<float>(box.x1);
      details.y = y - static_cast<float>(box.y1);
    }
    return details;
  };
  // On crossing into another face, the old one gets `over` with the away flag, at the previous
  // pointer position; the new one gets a plain `over`.
  if (deepest != hovered_) {
    if (Widget* old = tree_.find(hovered_)) {
      // Leaving the captured face is noted, so the release can reach it later.
      if (hovered_ == captured_) old->flags |= widget_flag::kLeftWhileCaptured;
      deliver(hovered_, event_type::kOver, details_for(hovered_, last_x_, last_y_, event_flag::kAway));
    }
    if (Widget* entered = tree_.find(deepest)) {
      entered->flags &= ~widget_flag::kLeftWhileCaptured;
      deliver(deepest, event_type::kOver, details_for(deepest, action.x, action.y, 0));
    }
    hovered_ = deepest;
  } else if (Widget* same = tree_.find(deepest); same != nullptr && same->has(widget_flag::kAllOver)) {
    deliver(deepest, event_type::kOver, details_for(deepest, action.x, action.y, 0));
  }
  // The face a press captured follows the pointer while the button is
  // held, also off its own cells (a dragged face lags one motion behind
  // the pointer): it gets the motion in its own coordinates.
  if (captured_ != 0 && captured_ != deepest && (action.flags & event_flag::kDown) != 0 && tree_.find(captured_))
    deliver(captured_, event_type::kOver, details_for(captured_, action.x, action.y, 0));
  // Remembered so that the next away event is placed where the pointer last was on the face it
  // leaves.
  last_x_ = action.x;
  last_y_ = action.y;
}

// --- Timers -------------------------------------------------------------------------------

int32_t EventRouter::rate_period(const Cell& rate) {
  // None means no timer (period 0).
  if (rate.is(TYPE_NONE)) return 0;
  // An integer is a rate per second (4 gives 250 ms), and a time is a period in seconds (0.5 gives
  // 500 ms); both give at least 1 ms.
  if (rate.is(TYPE_INTEGER) && integer::get(rate) > 0) return std::max(1000 / integer::get(rate), 1);
  if (rate.is(TYPE_TIME) && rate.as_double() > 0) return std::max(static_cast<int32_t>(rate.as_double() * 1000), 1);
  Cell value = rate;
  // Other values, including zero or negative rates, raise an invalid facet type error.
  fire(ErrorId::script_invalid_facet_type, &value);
}

// A face keeps at most one timer. Setting a rate replaces the earlier timer, and a none rate
// removes it.
void EventRouter::set_rate(uint32_t widget, const Cell& rate) {
  int32_t period = rate_period(rate);
  remove_timers(widget);
  if (period > 0) timers_.push_back(Timer{widget, period, 0});
}

void EventRouter::remove_timers(uint32_t widget) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& timer) { return timer.widget == widget; }),
                timers_.end());
}

void EventRouter::run_timers(int32_t tick) {
  // Counts time since the last release, for double clicks, up to the repeat limit.
  if (press_state_ == 2 && repeat_milliseconds_ < kRepeatLimitMilliseconds) repeat_milliseconds_ += tick;
  // A time event may add or remove timers: the due ones are chosen first.
  std::vector<uint32_t> due;
  for (Timer& timer : timers_) {
    timer.accumulated += tick;
    if (timer.accumulated >= timer.period) {
      // A due timer restarts from 0, and the time past its period is dropped. With a 250 ms period
      // and 100 ms ticks, it fires on every third tick.
      timer.accumulated = 0;
      due.push_back(timer.widget);
    }
  }
  // `deliver` skips faces that are gone or disabled, so stale ids do no harm here.
  for (uint32_t widget : due) deliver(widget, event_type::kTime, EventDetails{});
}

}  // namespace kel::tui
