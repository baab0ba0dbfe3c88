#!/usr/bin/env python3
"""scripts/check-layers on small trees: every planted violation is reported at its file and line with
its rule, the clean files are not named, and the same tree without the plants passes.

usage: check_layers_test.py PATH/TO/check-layers
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

FIRMWARE = "lib/ and applications/ may not include"
INTERFACE = "targets/include/ may include only"
MODELS = "sim/ may not include"

# Headers the includes below resolve to; none of them includes anything.
HEADERS = [
    "lib/core/check.h",
    "lib/core/ok.h",
    "lib/toolbox/path.h",
    "lib/toolbox/dup.h",
    "applications/services/storage/storage_i.h",
    "targets/include/zeli_hal_gpio.h",
    "targets/include/kern.h",
    "targets/host/kernel/host_kernel.h",
    "targets/host/kernel/kernel_internal.h",
    "targets/host/periph/flash_model.h",
    "targets/host/periph/gpio_model.h",
    "sim/usb_pd_source/usb_pd_source.h",
    "sim/dup/dup.h",
    "tools/pack/pack.h",
    # Not a header: must not stand for <array>.
    "fuzz/toolbox/corpus/array",
]

# (file, text, line of the planted include, rule, what it resolves to)
PLANTED = [
    ("lib/core/a.cpp", '/* The flash\n   model */\n#include "flash_model.h" /* trailing */\n', 3, FIRMWARE,
     "targets/host/periph/flash_model.h"),
    ("applications/x/y.cpp", '// the source\n#  include <usb_pd_source.h>  // its model\n', 2, FIRMWARE,
     "sim/usb_pd_source/usb_pd_source.h"),
    ("sim/m/m.cpp", '#include "storage_i.h"\n', 1, MODELS, "applications/services/storage/storage_i.h"),
    ("targets/include/zeli_hal_x.h", '#pragma once\n#include "core/check.h"\n', 2, INTERFACE, "lib/core/check.h"),
    # The same name in lib/ and sim/, not beside the file: the search order decides, so it is flagged.
    ("lib/core/b.cpp", '#include "dup.h"\n', 1, FIRMWARE, "sim/dup/dup.h"),
    # The host kernel's internals, and its simulator controls: firmware is written against kern.h.
    ("lib/core/c.cpp", '#include "kernel_internal.h"\n', 1, FIRMWARE, "targets/host/kernel/kernel_internal.h"),
    ("lib/core/d.cpp", '#include "kern.h"\n#include "host_kernel.h"\n', 2, FIRMWARE,
     "targets/host/kernel/host_kernel.h"),
    # A "/*" inside a string opens no comment; a relative path climbing out of the firmware is followed.
    ("applications/x/z.cpp", 'static const char* const glob = "/ext/*";\n#include "../../tools/pack/pack.h"\n', 2,
     FIRMWARE, "tools/pack/pack.h"),
]

CLEAN = [
    ("lib/core/ok.cpp",
     '#include "ok.h"\n#include "core/check.h"\n#include "../toolbox/path.h"\n#include "zeli_hal_gpio.h"\n'
     '#include "zeli_hal_y.h"\n#include "kern.h"\n#include <stdint.h>\n#include <array>\n'
     '/* Left out while the model is reworked:\n#include "flash_model.h"\n*/\n'),
    # The same name as in sim/, but found beside the file first.
    ("lib/toolbox/e.cpp", '#include "dup.h"\n'),
    ("sim/m/ok.cpp", '#include "gpio_model.h"\n#include "zeli_hal_gpio.h"\n#include "usb_pd_source.h"\n'
     '#include "host_kernel.h"\n#include <vector>\n'),
    ("targets/include/zeli_hal_y.h", '#pragma once\n#include <stdint.h>\n#include "zeli_hal_gpio.h"\n'),
    # Folders outside the rules, and the build tree, may include anything.
    ("tests/t/t.cpp", '#include "flash_model.h"\n'),
    ("build/lib/core/gen.cpp", '#include "flash_model.h"\n'),
]


def make_tree(root, files):
    for path, text in files:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)


class CheckLayers(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="check_layers_")
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        make_tree(self.root, [(h, "#pragma once\n") for h in HEADERS] + CLEAN)

    def test_planted_violations_are_named_and_clean_files_are_not(self):
        make_tree(self.root, [(path, text) for path, text, *_ in PLANTED])
        result = run(self.root)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        for path, _, line, rule, target in PLANTED:
            with self.subTest(path=path):
                named = [l for l in lines if l.startswith(f"{path}:{line}: ")]
                self.assertEqual(len(named), 1, result.stdout)
                self.assertIn(rule, named[0])
                self.assertIn(target, named[0])
        self.assertEqual(len(lines), len(PLANTED), result.stdout)
        for path, _ in CLEAN:
            self.assertFalse([l for l in lines if l.startswith(path + ":")], result.stdout)

    def test_clean_tree_passes(self):
        result = run(self.root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        self.assertIn("no layering violations", lines[0])

    def test_tree_without_checked_folders_is_an_error(self):
        # A wrong ROOT would otherwise pass as a clean tree.
        empty = os.path.join(self.root, "tests")
        result = run(empty)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
