#pragma once
// The fault-plan entries of the internal flash and of the SD card ("flash-..." and "card-..."), for
// updater-sim's --fault: each entry adds to the model's plan, which holds for the whole process.

void model_faults_register(void);
