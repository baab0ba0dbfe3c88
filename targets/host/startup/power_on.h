#pragma once
// One power-on of the simulated device: every model of the chip and of the parts on the board goes back to
// the state the supply coming up leaves it in, and the parts are connected to the board's pins and buses.
// The order is fixed (see power_on.cpp); each boot calls this once, in the start-up context at virtual time
// 0, before the image's reset handler runs.

// `device_folder`: the folder that holds what outlives a run (created when missing).
void host_power_on(const char* device_folder);
