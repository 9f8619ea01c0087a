#pragma once
// The computed style values the element tree, events and navigation read.

#include "Types.h"

namespace Rml {
namespace Style {

enum class Display : uint8_t {
  None, Block, Inline, InlineBlock, FlowRoot, Flex, InlineFlex, Table, InlineTable, TableRow,
  TableRowGroup, TableColumn, TableColumnGroup, TableCell
};
enum class Visibility : uint8_t { Visible, Hidden };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class Focus : uint8_t { None, Auto };
enum class TabIndex : uint8_t { None, Auto };
enum class Drag : uint8_t { None, Drag, DragDrop, Block, Clone };
enum class PointerEvents : uint8_t { None, Auto };

// A navigation target: a keyword or an element id selector ("#id").
struct Nav {
  enum class Type : uint8_t { None, Auto, Horizontal, Vertical, Id };
  Type type = Type::None;
  String id;  // without the leading '#'
  bool operator==(const Nav&) const = default;
};

struct ComputedValues {
  Display display = Display::Inline;
  Visibility visibility = Visibility::Visible;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  Focus focus = Focus::Auto;
  TabIndex tab_index = TabIndex::None;
  Drag drag = Drag::None;
  PointerEvents pointer_events = PointerEvents::Auto;
  String cursor;
  Nav nav_up, nav_right, nav_down, nav_left;
};

}  // namespace Style
}  // namespace Rml
