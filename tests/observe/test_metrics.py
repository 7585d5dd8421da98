"""The metrics: promtool's lint on the file of a real run and on the shipped alert rules, and
end to end on loopback: node_exporter's textfile collector on the metrics directory,
Prometheus scraping it every second, `watch` purging a real volume, and Prometheus' HTTP API
asked until the drive's free bytes appear and its purge counter grows. Every server is ended
by its PID, whatever happens."""
import json
import shutil
import signal
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

from conftest import SOURCE, TOOL, free_port

F = "Data(Server@mx"
# Six days of 1 MB: a per-key manager below its cleanup threshold takes one at every tick.
LAYOUT = {f"{F}1/2026-04-0{d}/a.rec": 1024 * 1024 for d in range(1, 7)}
WATCH = ["watch", "--json", "--mode", "per-key", "--cleanup", "4294967295", "--reserve", "0",
         "--root", F, "--status-interval", "1", "--expect-days", "30"]


def needs(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        pytest.skip(", ".join(missing) + " not installed")


def test_the_metrics_of_a_real_run_pass_promtool(ext4, tmp_path):
    needs("promtool")
    metrics = tmp_path / "metrics"
    metrics.mkdir()
    outcome = ext4.run(LAYOUT, [[TOOL, *WATCH, "--seconds", "5", "--metrics-file",
                                 metrics / "diskspace.prom", "D"]],
                       env={"DISKSPACE_DRIVES": f"D={ext4.mount}"})
    (run,) = outcome["results"]
    assert run["code"] == 0, run["err"]
    text = (metrics / "diskspace.prom").read_text()
    lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                          text=True)
    assert lint.returncode == 0, lint.stdout + lint.stderr
    root = f'letter="D",root="{ext4.mount}"'
    for sample in ["diskspace_drive_free_bytes", "diskspace_drive_size_bytes",
                   "diskspace_drive_cleanup_threshold_bytes",
                   "diskspace_drive_reserve_threshold_bytes", "diskspace_drive_held_dates",
                   "diskspace_drive_oldest_day_timestamp_seconds",
                   "diskspace_drive_held_retention_seconds", "diskspace_drive_retention_seconds",
                   "diskspace_drive_expected_retention_seconds", "diskspace_drive_measurable",
                   "diskspace_drive_purges_total", "diskspace_drive_purged_files_total",
                   "diskspace_drive_purged_bytes_total", "diskspace_drive_undeleted_files_total",
                   "diskspace_drive_last_purge_timestamp_seconds"]:
        assert f"{sample}{{{root}}} " in text, sample
    purged = [e for e in map(json.loads, run["out"].splitlines()) if e["event"] == "purged"]
    assert f"diskspace_drive_purges_total{{{root}}} {len(purged)}\n" in text
    assert f"diskspace_drive_purged_bytes_total{{{root}}} {sum(p['bytes'] for p in purged)}\n" in text
    assert f"diskspace_drive_expected_retention_seconds{{{root}}} {30 * 86400}\n" in text


def test_the_alert_rules_pass_promtool():
    needs("promtool")
    rules = SOURCE / "systemd" / "diskspace-alerts.yml"
    check = subprocess.run(["promtool", "check", "rules", rules], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "SUCCESS: 5 rules found" in check.stdout


def query(port: int, expression: str):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return json.load(answer)["data"]["result"]
    except OSError:
        return None  # not up yet


def end(process, limit=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def test_prometheus_scrapes_the_drive_and_sees_the_purges(ext4, tmp_path):
    needs("prometheus", "prometheus-node-exporter")
    metrics = tmp_path / "textfile"
    metrics.mkdir()
    exporter_port, prometheus_port = free_port(), free_port()
    config = tmp_path / "prometheus.yml"
    config.write_text(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ["{SOURCE / 'systemd' / 'diskspace-alerts.yml'}"]
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ["127.0.0.1:{exporter_port}"]
""")
    servers = []
    watch = None
    try:
        servers.append(subprocess.Popen(
            ["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{exporter_port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={metrics}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        servers.append(subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'tsdb'}",
             f"--web.listen-address=127.0.0.1:{prometheus_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        watch = ext4.start(LAYOUT, [TOOL, *WATCH, "--seconds", "40", "--metrics-file",
                                    metrics / "diskspace.prom", "D"],
                           env={"DISKSPACE_DRIVES": f"D={ext4.mount}"})
        deadline = time.monotonic() + 60
        free, counts = None, []
        while time.monotonic() < deadline and not (free and len(set(counts)) > 1):
            time.sleep(0.5)
            free = free or query(prometheus_port, f'diskspace_drive_free_bytes{{letter="D",root="{ext4.mount}"}}')
            purges = query(prometheus_port, 'diskspace_drive_purges_total{letter="D"}')
            if purges:
                counts.append(float(purges[0]["value"][1]))
        assert free, "Prometheus never had diskspace_drive_free_bytes of D"
        assert float(free[0]["value"][1]) > 0
        assert free[0]["metric"]["job"] == "node"
        assert len(set(counts)) > 1 and counts == sorted(counts), counts
        short = query(prometheus_port, "ALERTS{alertname='DiskspaceRetentionShort'}")
        assert short is not None, "the rules load"
    finally:
        end(watch)
        for server in servers:
            end(server)
    assert all(server.returncode is not None for server in servers)
