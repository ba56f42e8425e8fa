"""The harness lives in tests/wine/harness.py; this name stays for scripts that still put
tests/e2e on their path."""

import importlib.util
import os
import sys

_spec = importlib.util.spec_from_file_location(
    __name__, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "harness.py"))
_module = importlib.util.module_from_spec(_spec)
sys.modules[__name__] = _module
_spec.loader.exec_module(_module)
