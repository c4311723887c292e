// The modules that the job tests build their libraries and object files from: one plan
// helper with two shapes (a module as listed, with a source date and version, and a small
// one), and their bytes one module after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/library_builder.h"

namespace tarv::testkit {

// What a fixture module holds besides its kind and name: its pages, one external "ext" with
// `first_items` items of its first list and one of its second, and its links.
struct ModuleShape {
  std::uint16_t pagecount = 1;
  std::uint16_t pagelength = 0;
  std::uint16_t lastpagelength = 0;
  // Source date 1990-05-30 14:25 and version 1.2, as the listing tests expect; else zero.
  bool dated = false;
  std::uint16_t first_items = 1;
  std::uint16_t linkcount = 0;
};

// Pages, externals and links enough to show a shifted or dropped byte in a listed module.
inline constexpr ModuleShape kListedShape{.pagecount = 2,
                                          .pagelength = 100,
                                          .lastpagelength = 37,
                                          .dated = true,
                                          .first_items = 2,
                                          .linkcount = 3};
// 10 bytes of pages, one item in each list of the external, two links: 98 bytes in all.
inline constexpr ModuleShape kSmallShape{
    .pagecount = 1, .pagelength = 0, .lastpagelength = 10, .first_items = 1, .linkcount = 2};

inline ModulePlan shaped_module(std::uint16_t kind, const std::string& name,
                                const ModuleShape& shape) {
  ModulePlan plan;
  plan.kind = kind;
  plan.name = name;
  plan.pagecount = shape.pagecount;
  plan.pagelength = shape.pagelength;
  plan.lastpagelength = shape.lastpagelength;
  if (shape.dated) {
    plan.sourcedate = static_cast<std::uint16_t>(((1990 - 1900) << 9) | (5 << 5) | 30);
    plan.sourcetime = static_cast<std::uint16_t>((14 << 6) | 25);
    plan.version = 1;
    plan.revision = 2;
  }
  plan.externals = {ExternalPlan{"ext", shape.first_items, 1}};
  plan.linkcount = shape.linkcount;
  return plan;
}

// A listed module of kind `kind` named `name`, with `pages` pages and `links` links.
inline ModulePlan module(std::uint16_t kind, const std::string& name, std::uint16_t pages = 2,
                         std::uint16_t links = 3) {
  ModuleShape shape = kListedShape;
  shape.pagecount = pages;
  shape.linkcount = links;
  return shaped_module(kind, name, shape);
}

// A small module named `name`.
inline ModulePlan small(const std::string& name, std::uint16_t kind = 1) {
  return shaped_module(kind, name, kSmallShape);
}

// The bytes of the modules one after the other, module i with filler seed `seed + i`.
inline std::string bytes_of(const std::vector<ModulePlan>& plans, std::uint32_t seed = 0) {
  std::string bytes;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    bytes += build_module(plans[i], seed + static_cast<std::uint32_t>(i));
  }
  return bytes;
}

inline std::string bytes_of(const ModulePlan& plan, std::uint32_t seed = 0) {
  return build_module(plan, seed);
}

}  // namespace tarv::testkit
