/*
 * Numbers properties and events as small integers, with 0 meaning none in both enums. Built-in ids
 * run consecutively from 1, and custom ids continue where they stop, up to the largest value the
 * underlying type holds.
 */
#pragma once
// Identifiers of properties and events.

#include <cstdint>

namespace Rml {

// Ascending property id is the order in which a set of properties is applied to an element.
enum class PropertyId : uint8_t {
  Invalid = 0,
  MarginTop, MarginRight, MarginBottom, MarginLeft,
  PaddingTop, PaddingRight, PaddingBottom, PaddingLeft,
  BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
  BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor,
  BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius,
  Display, Position, Top, Right, Bottom, Left, Float, Clear, BoxSizing, ZIndex,
  Width, MinWidth, MaxWidth, Height, MinHeight, MaxHeight,
  LineHeight, VerticalAlign, OverflowX, OverflowY, Clip, Visibility,
  BackgroundColor, Color, CaretColor, ImageColor,
  FontFamily, FontStyle, FontWeight, FontSize, LetterSpacing,
  TextAlign, TextDecoration, TextTransform, WhiteSpace, WordBreak,
  RowGap, ColumnGap, Cursor, Drag, TabIndex, ScrollbarMargin, OverscrollBehavior,
  Perspective, PerspectiveOriginX, PerspectiveOriginY,
  Transform, TransformOriginX, TransformOriginY, TransformOriginZ,
  Transition, Animation, Opacity, PointerEvents, Focus,
  Decorator, FontEffect, FillImage,
  AlignContent, AlignItems, AlignSelf, FlexBasis, FlexDirection, FlexGrow, FlexShrink, FlexWrap,
  JustifyContent,
  NavUp, NavRight, NavDown, NavLeft,
  // Counts Invalid too, so it is one past the last built-in id. A name added above raises it by
  // one; reordering names changes the order in which properties are applied.
  NumDefinedIds,
  FirstCustomId = NumDefinedIds,
  MaxNumIds = 0xff,
};

enum class EventId : uint16_t {
  Invalid = 0,
  Mousedown, Mousescroll, Mouseover, Mouseout, Focus, Blur, Keydown, Keyup, Textinput,
  Mouseup, Click, Dblclick, Load, Unload, Show, Hide, Mousemove, Dragmove, Drag, Dragstart,
  Dragover, Dragdrop, Dragout, Dragend, Handledrag, Resize, Scroll, Animationend,
  Transitionend, Change, Submit, Tabchange,
  // Mousedown is 1 and Tabchange is 32, so this is 33, the first id free for a custom event.
  NumDefinedIds,
  FirstCustomId = NumDefinedIds,
  MaxNumIds = 0xffff,
};

}  // namespace Rml
