// A peer of the tree removal benchmark: Rust's standard remove_dir_all, and nothing else.
// tree_removal_bench builds it with rustc when it runs.
use std::{env, fs, process};

fn main() {
    let path = env::args().nth(1).unwrap_or_else(|| {
        eprintln!("usage: remove_dir_all PATH");
        process::exit(2)
    });
    if let Err(error) = fs::remove_dir_all(&path) {
        eprintln!("remove_dir_all: {}: {}", path, error);
        process::exit(1);
    }
}
