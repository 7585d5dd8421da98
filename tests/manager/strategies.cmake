# Suites of the single-disk and per-key managers and of the manager exports.
