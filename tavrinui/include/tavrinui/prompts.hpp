#pragma once
// The prompt: one dialog context for the program's questions and notices.
namespace tavrinui {

// At UI start: the prompt's context (hidden).
void init_prompt_context();

} // namespace tavrinui
