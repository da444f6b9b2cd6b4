// Each scheme's transform button in the window: its component name, where it stands, its place in
// the tab order.
#pragma once

#include <QRect>
#include <iterator>
#include <string_view>
#include <tuple>

#include "colour_scheme.h"

namespace vospera {

// The transform button of a scheme: its component name (its click handler is the name followed by
// Click), where it stands and its place in the tab order. Its caption comes from the scheme table.
struct TransformButtonPlace {
    Scheme scheme;
    std::string_view name;
    QRect geometry;
    int tab_order;
};

constexpr TransformButtonPlace kTransformButtonPlaces[] = {
    {Scheme::rc_rgb, "Button1", {56, 296, 193, 41}, 0},   {Scheme::rc_cmy, "Button6", {56, 343, 193, 41}, 12},
    {Scheme::gm_rgb, "Button9", {56, 408, 193, 41}, 15},  {Scheme::gm_cmy, "Button10", {56, 455, 193, 42}, 16},
    {Scheme::by_rgb, "Button7", {56, 528, 193, 41}, 13},  {Scheme::by_cmy, "Button8", {56, 575, 193, 42}, 14},
};
static_assert(std::size(kTransformButtonPlaces) == std::tuple_size_v<SchemeTable>,
              "every scheme has its transform button");

}  // namespace vospera
