// Steps shared by the instruction translation and the call step.
#pragma once

#include "VXATavrin/translate.hpp"

namespace VXATavrin::detail {

// Translates the delay slot of the branch at step.index in place (nothing when the branch is
// the function's last instruction).
bool delay_slot_step(FunctionTranslation& ft, const InstructionStep& step, bool indent);

// Emits a call of `target` from the instruction at step.index, with its delay slot before it,
// and for a call that returns, the jump to the link label behind the delay slot.
bool call_step(FunctionTranslation& ft, InstructionStep& step, const RelocationInputs& reloc, uint32_t target,
               bool is_tail_call, bool indent);

// The jump to "after_{}" when the call sets needs_link.
void link_return_jump(FunctionTranslation& ft, const InstructionStep& step);

} // namespace VXATavrin::detail
