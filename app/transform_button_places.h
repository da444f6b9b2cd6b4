// Where each scheme's transform button stands in the window, and how a handler's name gives the
// button's component name (Button1Click clicks Button1).
#pragma once

#include <QRect>
#include <iterator>
#include <string_view>
#include <tuple>

#include "colour_scheme.h"

namespace vospera {

// Where each scheme's transform button stands and its place in the tab order. Its name and caption
// come from the scheme table: handler Button1Click clicks Button1.
struct TransformButtonPlace {
    Scheme scheme;
    QRect geometry;
    int tab_order;
};

constexpr TransformButtonPlace kTransformButtonPlaces[] = {
    {Scheme::rc_rgb, {56, 296, 193, 41}, 0},  {Scheme::rc_cmy, {56, 343, 193, 41}, 12},
    {Scheme::gm_rgb, {56, 408, 193, 41}, 15}, {Scheme::gm_cmy, {56, 455, 193, 42}, 16},
    {Scheme::by_rgb, {56, 528, 193, 41}, 13}, {Scheme::by_cmy, {56, 575, 193, 42}, 14},
};
static_assert(std::size(kTransformButtonPlaces) == std::tuple_size_v<SchemeTable>,
              "every scheme has its transform button");

inline std::string_view component_of(std::string_view handler)
{
    constexpr std::string_view event = "Click";
    return handler.ends_with(event) ? handler.substr(0, handler.size() - event.size()) : handler;
}

}  // namespace vospera
