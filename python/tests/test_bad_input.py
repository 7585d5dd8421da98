"""Bad input gets a clear exception before anything reaches the library, and never a bare
integer; nothing on disk changes."""
import os

import pytest

import diskspace

LONG = "/" + "x" * 259

BAD_CALLS = [
    # name, call, exception
    ("a path with a zero byte would be cut short", lambda r: diskspace.remove_tree(f"{r}\0/x"),
     diskspace.PathRefused),
    ("an empty path", lambda r: diskspace.is_directory(""), diskspace.PathRefused),
    ("a path over 259 bytes", lambda r: diskspace.make_dirs(LONG), diskspace.PathRefused),
    ("a path that is no path", lambda r: diskspace.is_empty_folder(42), TypeError),
    ("a drive's root", lambda r: diskspace.remove_tree("D:\\"), diskspace.PathRefused),
    ("a drive's root spelt long", lambda r: diskspace.remove_tree("D:\\keep\\..\\."),
     diskspace.PathRefused),
    ("a volume's root by its path", lambda r: diskspace.remove_tree(r), diskspace.PathRefused),
    ("the system's root", lambda r: diskspace.remove_tree("/./."), diskspace.PathRefused),
    ("the folder above a tree", lambda r: diskspace.remove_tree(f"{r}/t/.."),
     diskspace.PathRefused),
    ("a device path", lambda r: diskspace.remove_tree("\\\\?\\D:\\x"), diskspace.PathRefused),
    ("a callback that is not callable", lambda r: diskspace.remove_tree(f"{r}/t", 5), TypeError),
    ("two letters", lambda r: diskspace.free_mb("DE"), ValueError),
    ("a digit", lambda r: diskspace.total_mb("1"), ValueError),
    ("a letter that upper() makes S", lambda r: diskspace.drive_root("\u017f"), ValueError),
    ("a letter that upper() makes I", lambda r: diskspace.free_mb("\u0131"), ValueError),
    ("a letter that upper() makes two", lambda r: diskspace.total_mb("\u00df"), ValueError),
    ("a letter that is no str", lambda r: diskspace.drive_root(68), TypeError),
    ("a drive that is not there", lambda r: diskspace.drive_root("Q"), diskspace.UnknownDrive),
    ("an unknown mode", lambda r: diskspace.Manager("both", 1, 1, "D"), ValueError),
    ("negative megabytes", lambda r: diskspace.Manager("single", -1, 1, "D"), ValueError),
    ("megabytes over 32 bits", lambda r: diskspace.Manager("single", 1, 2 ** 32, "D"), ValueError),
    ("megabytes as a float", lambda r: diskspace.Manager("single", 1.5, 1, "D"), TypeError),
    ("megabytes as a bool", lambda r: diskspace.Manager("single", True, 1, "D"), TypeError),
    ("no letters", lambda r: diskspace.Manager("single", 1, 1, ""), ValueError),
    ("a letter that is no letter", lambda r: diskspace.Manager("single", 1, 1, "D:"), ValueError),
    ("an empty root flag", lambda r: diskspace.Manager("single", 1, 1, "D", root_flag=""),
     ValueError),
    ("a wildcard root flag", lambda r: diskspace.Manager("single", 1, 1, "D", root_flag="Data*"),
     ValueError),
    ("a root flag the library would cut short",
     lambda r: diskspace.Manager("single", 1, 1, "D", root_flag="D" * 128), ValueError),
    ("a root flag with a separator",
     lambda r: diskspace.Manager("single", 1, 1, "D", root_flag="a/b"), ValueError),
    ("an on_delete that is not callable",
     lambda r: diskspace.Manager("single", 1, 1, "D", on_delete="print"), TypeError),
]


@pytest.mark.parametrize("name,call,error", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_input_raises_and_touches_nothing(drives, name, call, error):
    root = drives["D"]
    kept = root / "Data(Server@py1" / "2026-01-01" / "f.rec"
    kept.parent.mkdir(parents=True)
    kept.write_bytes(b"k")
    (root / "t").mkdir()
    with pytest.raises(error):
        call(root)
    assert kept.exists() and (root / "t").is_dir()


def test_bad_keys_and_sequences_on_a_running_manager(drives):
    with diskspace.Manager("per-key", 0, 0, "DE") as manager:
        for key, error in [(2 ** 31, ValueError), ("2801", TypeError), (None, TypeError)]:
            with pytest.raises(error):
                manager.current_disk(key)
        for letters, error in [("", ValueError), ("D1", ValueError), (["D"], TypeError)]:
            with pytest.raises(error):
                manager.sequence = letters
        assert manager.sequence == "DE"
        assert manager.current_disk(-5) in ("D", "E"), "any key works, issued or not"
