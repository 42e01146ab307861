// The value widgets' own reactions to keys and the mouse: sliders and
// scrollers, toggles, calendars, drop lists and drop-downs, tab panels
// (see widget_events.h). Each changes its face's facet through the face's
// change handlers, so reactions and the display follow, and then tells the
// face's actors with `change` (a tab panel first with `select`).
//
// A slider's or scroller's value is its `data`, from 0 to 1 (a percent
// stays a percent); a calendar's is a date (none: today until a key moves
// it); a drop list's is its `selected` entry of `data`; a tab panel's its
// `selected` page.
#include <algorithm>
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "gui/faces.h"
#include "gui/terminal/widget_events.h"
#include "gui/terminal/widget_painter.h"
#include "runtime/stack.h"

namespace kel::tui {

using gui::faces::field;

namespace {

// Plain key codes as the terminal reports them for Enter, Space and Escape; a special key such as
// an arrow comes with `special` set instead.
constexpr int32_t kEnter = 13, kSpace = 32, kEscape = 27;

// A special key matches only when the event carries the special flag, so a plain key whose code
// happens to equal a special key's number is not taken for it.
bool is_special(const EventDetails& details, int32_t key) { return details.special && details.key == key; }

// Entries of a block or hash facet, from its position.
int32_t entry_count(const Cell& data) {
  // Any other facet has no entries, so drop lists and tab panels treat it as empty.
  if (!data.is(TYPE_BLOCK) && !data.is(TYPE_HASH)) return 0;
  // Counting from the position, not the head, leaves out entries before the block's index.
  return static_cast<int32_t>(block::length_from_head(&data)) - static_cast<int32_t>(block::clamped_index(&data));
}

}  // namespace

// Floats and percents give their number and integers give theirs; any other type reads as 0.
double control_value(const Cell& data) {
  double value = 0;
  if (data.is(TYPE_FLOAT) || data.is(TYPE_PERCENT)) value = data.as_double();
  else if (data.is(TYPE_INTEGER)) value = integer::get(data);
  // A NaN or infinite value would stall stepping and the slider's arithmetic, so it reads as 0
  // before the clamp into 0 to 1.
  if (!std::isfinite(value)) value = 0;
  return std::clamp(value, 0.0, 1.0);
}

// A face at least 10 wide keeps 5 columns outside the track, so a width of 20 gives a 15-cell
// track; a narrower face uses its whole width, and never less than 1.
int32_t slider_track_width(const Widget& widget) {
  int32_t width = widget.width();
  return width >= 10 ? width - 5 : std::max(width, 1);
}

// A facet that is not a date reads as the current local date, so keys move from today.
Cell calendar_date(const Cell& data) {
  if (data.is(TYPE_DATE)) return data;
  return date::now(false);
}

// Returns false when the widget is gone, either before the set or after it, since setting the
// facet runs Kel code that may remove the face. The face is pushed under the guard so it stays
// alive meanwhile. `change` goes out only after the redraw has been requested.
bool EventRouter::set_and_tell(uint32_t id, const char* facet, const Cell& value) {
  Widget* widget = tree_.find(id);
  if (widget == nullptr) return false;
  stack::Guard guard;
  Cell face = *stack::push(widget->face);
  stack::push(value);
  kel_.set_facet(face, facet, value);
  redraw(id);
  if (tree_.find(id) == nullptr) return false;
  kel_.dispatch(face, event_type::kChange, EventDetails{});
  return true;
}

// A slider steps by one track cell: with a 15-cell track the step is 1/14, and a click at x 7
// picks 7/14 = 0.5. A scroller's step is its `steps` facet; when that reads as 0, the step is 0.1.
void EventRouter::move_value(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  Cell data = field(widget.face, "data");
  double value = control_value(data);
  bool slider = widget.type == WidgetType::kSlider;
  // A scroller's track runs along its longer side, less the two end arrows.
  int32_t track = slider ? slider_track_width(widget) : std::max(std::max(widget.width(), widget.height()) - 2, 1);
  double step = slider ? 1.0 / std::max(track - 1, 1) : control_value(field(widget.face, "steps"));
  if (step <= 0) step = 0.1;
  double chosen = value;
  // A scroller taller than it is wide is vertical and reads the pointer's y; a slider always reads
  // x.
  bool vertical = !slider && widget.height() > widget.width();
  if (type == event_type::kClick || type == event_type::kDown) {
    // A slider acts on the click, a scroller on the press, so each pointer action moves the value
    // only once.
    if (type == event_type::kDown && slider) return;
    int32_t at = static_cast<int32_t>(vertical ? details.y : details.x);
    if (slider) {
      // A click past the track, in the columns left beside it, changes nothing.
      if (at >= track) return;
      chosen = track > 1 ? static_cast<double>(at) / (track - 1) : 0;
    } else {
      // A scroller ignores the click that follows its own press.
      if (type != event_type::kDown) return;
      // The arrows at the ends step; the track between them places.
      int32_t length = vertical ? widget.height() : widget.width();
      // Track cells start after the first arrow. With a length of 12 (track 10), a press at 5
      // places the value at 4/9.
      if (at <= 0) chosen = value - step;
      else if (at >= length - 1) chosen = value + step;
      else chosen = track > 1 ? static_cast<double>(at - 1) / (track - 1) : 0;
    }
  } else if (type == event_type::kWheel) {
    // The wheel's count is subtracted, so each notch moves the value by one step against the
    // count's sign.
    chosen = value - details.picked * step;
  } else if (type == event_type::kKey) {
    // PageUp and PageDown move by at least 0.1, so small steps still allow big jumps.
    if (is_special(details, special_key::kLeft) || is_special(details, special_key::kDown)) chosen = value - step;
    else if (is_special(details, special_key::kRight) || is_special(details, special_key::kUp)) chosen = value + step;
    else if (is_special(details, special_key::kPageDown)) chosen = value - std::max(step, 0.1);
    else if (is_special(details, special_key::kPageUp)) chosen = value + std::max(step, 0.1);
    else if (is_special(details, special_key::kHome)) chosen = 0;
    else if (is_special(details, special_key::kEnd)) chosen = 1;
    else return;
    // Mirroring around the old value swaps the sense of Up and Down: from 0.5 with step 0.1, Down
    // first gives 0.4 and then 0.6.
    if (vertical && (is_special(details, special_key::kUp) || is_special(details, special_key::kDown)))
      chosen = 2 * value - chosen;  // a vertical scroller goes down with Down
  } else {
    // Other events, such as focus changes, leave the value alone.
    return;
  }
  // Clamping comes before rounding, so stepping below 0 lands exactly on 0.
  chosen = std::clamp(chosen, 0.0, 1.0);
  // Steps land on whole percents, so that repeated steps do not drift.
  chosen = std::round(chosen * 10000) / 10000;
  // A face with no value yet still gets one, even when the chosen value equals the 0 it read as.
  if (chosen == value && !data.is(TYPE_NONE)) return;
  // A percent facet stays a percent; every other type becomes a float.
  set_and_tell(id, "data", float_type::make(chosen, data.is(TYPE_PERCENT) ? TYPE_PERCENT : TYPE_FLOAT));
}

// Arrows move by one day (Left, Right) or one week (Up, Down), and PageUp and PageDown move by one
// month. Enter or Space store the shown date unchanged, which fixes today's date on a face that
// had none.
void EventRouter::move_date(Widget& widget, const EventDetails& details) {
  uint32_t id = widget.id;
  Cell date = calendar_date(field(widget.face, "data"));
  uint32_t packed = date.data1;
  int32_t days = date::days_of(packed);
  int32_t year = date::year_of(packed), month = date::month_of(packed), day = date::day_of(packed);
  int32_t months = 0, moved = 0;
  if (is_special(details, special_key::kLeft)) moved = -1;
  else if (is_special(details, special_key::kRight)) moved = 1;
  else if (is_special(details, special_key::kUp)) moved = -7;
  else if (is_special(details, special_key::kDown)) moved = 7;
  else if (is_special(details, special_key::kPageUp)) months = -1;
  else if (is_special(details, special_key::kPageDown)) months = 1;
  else if (!details.special && (details.key == kEnter || details.key == kSpace)) moved = 0;
  else return;
  // Months are counted as a single index so that year boundaries carry over. Month 12 plus one
  // becomes month 1 of the next year.
  if (months != 0) {
    int32_t index = year * 12 + (month - 1) + months;
    year = index / 12;
    month = index % 12 + 1;
    // The month's length is the day count from its first day to the next month's first. Day 31
    // moved into a 30-day month lands on day 30.
    int32_t last = date::date_to_days(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                   date::date_to_days(year, month, 1);
    days = date::date_to_days(year, month, std::min(day, last));
  } else {
    days += moved;
  }
  // The day count is turned back into a date, and the cell is rebuilt with a zero time and no
  // zone.
  uint32_t chosen = date::days_to_date(days, 0, false);
  Cell value = make_cell(TYPE_DATE);
  date::set_cell(&value, date::year_of(chosen), date::month_of(chosen), date::day_of(chosen), 0, 0, 0, false);
  set_and_tell(id, "data", value);
}

// Handles both drop lists and drop-downs. Entries are numbered from 1; a face whose `selected` is
// not an integer counts as having none selected (0).
void EventRouter::drop_list_event(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  Cell data = field(widget.face, "data");
  int32_t count = entry_count(data);
  Cell selected_cell = field(widget.face, "selected");
  int32_t selected = selected_cell.is(TYPE_INTEGER) ? integer::get(selected_cell) : 0;
  // Losing focus closes an open list and redraws only if it was open.
  if (type == event_type::kUnfocus) {
    if (widget.list_open) {
      widget.list_open = false;
      display_.mark_dirty();
    }
    return;
  }
  if (type == event_type::kClick) {
    // A click on the face opens or closes the list (a click on an entry of
    // the open list is the router's: the list lies outside the face).
    widget.list_open = !widget.list_open && count > 0;
    // With nothing selected, the highlight starts on the first entry.
    widget.list_highlight = std::clamp(selected, 1, std::max(count, 1));
    display_.mark_dirty();
    return;
  }
  if (type != event_type::kKey) return;
  if (!widget.list_open) {
    bool opens = is_special(details, special_key::kDown) ||
                 (!details.special && (details.key == kEnter || details.key == kSpace));
    // A list with no entries never opens.
    if (!opens || count == 0) return;
    widget.list_open = true;
    widget.list_highlight = std::clamp(selected, 1, count);
    display_.mark_dirty();
    return;
  }
  // The highlight is clamped again because the entries may have changed since the list opened.
  int32_t highlight = std::clamp(widget.list_highlight, 1, std::max(count, 1));
  if (is_special(details, special_key::kUp)) highlight = std::max(highlight - 1, 1);
  else if (is_special(details, special_key::kDown)) highlight = std::min(highlight + 1, count);
  else if (is_special(details, special_key::kHome) || is_special(details, special_key::kPageUp)) highlight = 1;
  else if (is_special(details, special_key::kEnd) || is_special(details, special_key::kPageDown)) highlight = count;
  else if (!details.special && (details.key == kEnter || details.key == kSpace)) {
    // The list is closed before choosing, since choosing runs actors that may look at the face.
    widget.list_open = false;
    choose_entry(id, highlight);
    return;
  } else if (!details.special && details.key == kEscape) {
    // Escape closes the list without choosing, but the highlight is still kept for the next
    // opening.
    widget.list_open = false;
  } else {
    return;
  }
  widget.list_highlight = highlight;
  display_.mark_dirty();
}

// Marks the display dirty first, because callers have just closed a list. Picking the entry
// already selected sends no events.
void EventRouter::choose_entry(uint32_t id, int32_t entry) {
  Widget* widget = tree_.find(id);
  if (widget == nullptr) return;
  display_.mark_dirty();
  Cell selected = field(widget->face, "selected");
  if (selected.is(TYPE_INTEGER) && integer::get(selected) == entry) return;
  stack::Guard guard;
  Cell face = *stack::push(widget->face);
  EventDetails picked;
  picked.picked = entry;
  // `select` goes out before the facet changes, so the actor still sees the old `selected`. If it
  // reports the event handled, `change` is skipped, but the entry is still stored.
  bool done = kel_.dispatch(face, event_type::kSelect, picked);
  // The select actor may have removed the face.
  if (tree_.find(id) == nullptr) return;
  kel_.set_facet(face, "selected", integer::make(entry));
  redraw(id);
  if (!done && tree_.find(id) != nullptr) kel_.dispatch(face, event_type::kChange, picked);
}

// Tabs are numbered from 1; a face without an integer `selected` counts as being on tab 1.
void EventRouter::tab_panel_event(Widget& widget, int32_t type, const EventDetails& details) {
  uint32_t id = widget.id;
  int32_t count = entry_count(field(widget.face, "data"));
  Cell selected_cell = field(widget.face, "selected");
  int32_t selected = selected_cell.is(TYPE_INTEGER) ? integer::get(selected_cell) : 1;
  int32_t chosen = selected;
  if (type == event_type::kKey) {
    // Left and Right wrap around the ends. With no tabs they give 0, which the range check below
    // rejects.
    if (is_special(details, special_key::kLeft)) chosen = selected > 1 ? selected - 1 : count;
    else if (is_special(details, special_key::kRight)) chosen = selected < count ? selected + 1 : 1;
    else if (is_special(details, special_key::kHome)) chosen = 1;
    else if (is_special(details, special_key::kEnd)) chosen = count;
    else return;
  } else if (type == event_type::kClick) {
    // Only clicks on the top row, where the titles lie, pick a tab; `tab_title_at` turns the
    // column into a tab number.
    if (static_cast<int32_t>(details.y) != 0) return;
    chosen = tab_title_at(widget, static_cast<int32_t>(details.x));
  } else {
    // Focus changes only repaint, so the focus mark follows.
    if (type == event_type::kFocus || type == event_type::kUnfocus) redraw(id);
    return;
  }
  // Out-of-range tabs and the current tab are ignored.
  if (chosen < 1 || chosen > count || chosen == selected) return;
  choose_entry(id, chosen);
}

void EventRouter::control_event(Widget& widget, int32_t type, const EventDetails& details) {
  switch (widget.type) {
    case WidgetType::kSlider:
    case WidgetType::kScroller:
      move_value(widget, type, details);
      break;
    // A toggle flips on a click or on Space or Enter, through the same `toggle` that check boxes
    // use.
    case WidgetType::kToggle:
      if ((type == event_type::kKey && !details.special && (details.key == kSpace || details.key == kEnter)) ||
          type == event_type::kClick)
        toggle(widget);
      else if (type == event_type::kFocus || type == event_type::kUnfocus)
        redraw(widget.id);
      break;
    case WidgetType::kCalendar:
      if (type == event_type::kKey) move_date(widget, details);
      else if (type == event_type::kFocus || type == event_type::kUnfocus) redraw(widget.id);
      break;
    case WidgetType::kDropList:
    case WidgetType::kDropDown:
      // Drop widgets repaint on focus here as well, since their handler itself acts only on losing
      // focus.
      drop_list_event(widget, type, details);
      if (type == event_type::kFocus) redraw(widget.id);
      break;
    case WidgetType::kTabPanel:
      tab_panel_event(widget, type, details);
      break;
    default:
      break;
  }
}

}  // namespace kel::tui
