// The test service of firmware_run_service. Its own object file: it needs the backend's
// firmware_run_finish, which a test that only makes temporary folders does not link.

#include "run_child.h"

namespace {

std::function<void()> service_body;

int32_t service_entry(void* context) {
    (void)context;
    service_body();
    firmware_run_finish();
}

} // namespace

void set_test_service_body(std::function<void()> body) {
    service_body = std::move(body);
}

PellinInternalApplication test_service(void) {
    return PellinInternalApplication{service_entry, "Test", "test", 8192,
                                     PellinInternalApplicationFlagDefault};
}
