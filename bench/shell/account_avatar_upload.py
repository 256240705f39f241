#!/usr/bin/env python3
"""A profile picture's upload in the launcher's window against curl: a PNG of about 5 MiB (noise,
as large as the 5 MiB limit lets it be) from the settings dialog's file input to "Profile picture
updated." (the checks, the metadata pass, the decode, the upload and the account's two updates),
against curl uploading the same bytes to the same object with the same session token. Both run
against the real gateway and a throw-away database, through the window test's set-up; the work is
AccountSettingsWindow.AvatarUploadBenchmark in the e2e test binary, which stays skipped in CTest.
Goal: within 2x. Also prints the requests of ours' last round (a warm one, as the measured rounds
are), each with the ms of its call and of its answer in the page, then each request's median time
from call to answer over the measured rounds and how long the upload, the first write, was held
after the checks had answered (the picture not yet decoded and checked).
Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/account_avatar_upload.py [--build build/dev] [--rounds 7]
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=7)
    args, _ = parser.parse_known_args()
    binary = os.path.join(args.build, "tests", "e2e_tests")
    if not os.path.exists(binary):
        raise SystemExit(f"missing {binary} (build the dev preset)")
    env = dict(os.environ, ORVEL_BENCH_AVATAR_ROUNDS=str(args.rounds))
    run = subprocess.run([binary, "--gtest_filter=AccountSettingsWindow.AvatarUploadBenchmark"],
                         env=env, cwd=args.build, capture_output=True, text=True)
    for line in run.stdout.splitlines():
        if line.startswith(("ratio |", "  ", "picture:", "[[")):
            print(line)
    if run.returncode != 0:
        sys.stderr.write(run.stdout[-4000:] + run.stderr[-2000:])
        raise SystemExit(run.returncode)


if __name__ == "__main__":
    main()
