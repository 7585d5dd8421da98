"""Packaging of the binding: `pip install ./python` (see setup.cfg). Kept to setup.py and
setup.cfg, without a pyproject.toml build system, so that pip builds it with the setuptools
already installed (Debian's python3-setuptools) and needs no index."""
from setuptools import setup

setup()
