// The hardware check of the product with the local AI model: memory,
// processor generation and graphics driver. Results go to the debugger
// output only; the caller shows one refusal message.
#pragma once

// True when the machine meets the model's requirements.
bool CheckHardware();
