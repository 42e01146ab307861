// point2D!: the two-axis instance of the shared point handlers (see
// point2d.h and point_common.h).
#include "datatypes/point2d.h"

#include "datatypes/point_common.h"

namespace kel::point2d {

Cell make(double x, double y) { return point_common::make_point<2>({x, y, 0.0}); }
float x_of(const Cell& point) { return point_common::axis_value(point, 0); }
float y_of(const Cell& point) { return point_common::axis_value(point, 1); }

Cell* set_cell(Cell* cell, double x, double y) { return point_common::set_cell<2>(cell, {x, y, 0.0}); }
Cell* push(double x, double y) { return stack::push(make(x, y)); }

int32_t get_axis(const Cell& word) { return point_common::axis_of_word<2>(word); }

void init() { point_common::register_point<2>("point2D!"); }

}  // namespace kel::point2d
