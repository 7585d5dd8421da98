"""Runs the Python quick start of the README exactly as written, against the binding of the
source tree and the library of the build, and checks that it showed what it promises: the
two mapped drives, a drive handed out, and the files of D's oldest day deleted.

    readme_quickstart.py README.md PYTHON_PACKAGE_DIR LIBRARY
"""
import os
import re
import subprocess
import sys
from pathlib import Path

readme, package_dir, library = sys.argv[1:4]
python_section = Path(readme).read_text().split("\n## Python\n", 1)[1]
blocks = re.findall(r"```python\n(.*?)```", python_section, re.S)
if not blocks:
    sys.exit("the README's Python section has no python block")
env = {k: v for k, v in os.environ.items() if k not in ("DISKSPACE_DRIVES", "PYTHONPATH")}
env.update(PYTHONPATH=package_dir, DISKSPACE_LIBRARY=library, PYTHONDONTWRITEBYTECODE="1")
run = subprocess.run(["/usr/bin/python3", "-c", blocks[0]], env=env, capture_output=True,
                     text=True, timeout=60)
print(run.stdout, run.stderr, sep="")
expected = [r"^Drive\(letter='D', root='.*/D', source='DISKSPACE_DRIVES'",
            r"^Drive\(letter='E', root='.*/E', source='DISKSPACE_DRIVES'",
            r"^write on D$",
            r"^deleted .*/D/Data\(Server@1/2026-12-20/cam1\.rec$"]
missing = [e for e in expected if not re.search(e, run.stdout, re.M)]
if run.returncode != 0 or missing:
    sys.exit(f"the quick start did not show what it promises: {missing or run.returncode}")
