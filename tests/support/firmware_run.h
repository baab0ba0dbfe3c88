#pragma once
// Runs of the host image (test_run.h over `firmware_test_support`), with the image's own boot interface for
// the tests that drive it further.

#include "firmware.h"
#include "test_run.h"
