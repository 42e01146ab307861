// point3D!: the three-axis instance of the shared point handlers (see
// point3d.h and point_common.h).
#include "datatypes/point3d.h"

#include "datatypes/point_common.h"

namespace kel::point3d {

// Each axis is stored by make_point as single precision, so a double argument loses precision.
Cell make(double x, double y, double z) { return point_common::make_point<3>({x, y, z}); }
float x_of(const Cell& point) { return point_common::axis_value(point, 0); }
float y_of(const Cell& point) { return point_common::axis_value(point, 1); }
// axis_value counts axes from 0, so z is 2 here, while get_axis numbers the axes from 1.
float z_of(const Cell& point) { return point_common::axis_value(point, 2); }

Cell* set_cell(Cell* cell, double x, double y, double z) { return point_common::set_cell<3>(cell, {x, y, z}); }
Cell* push(double x, double y, double z) { return stack::push(make(x, y, z)); }

// The result is 1, 2 or 3, one more than the index that axis_value takes.
int32_t get_axis(const Cell& word) { return point_common::axis_of_word<3>(word); }

void init() { point_common::register_point<3>("point3D!"); }

}  // namespace kel::point3d
