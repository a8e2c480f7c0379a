"""botocore's own client-side rate limiter (adaptive retry mode), run on a scripted clock.

Usage: adaptive_reference.py EVENTS.json
EVENTS.json: {"start": t0, "events": [[t, throttled], ...]}, times in seconds.
Prints one JSON list: after each event, [fill rate, measured rate, enabled].
"""
import json
import sys

from botocore.retries import adaptive, bucket, throttling


class ScriptedClock(bucket.Clock):
    def __init__(self, now):
        self.now = now

    def current_time(self):
        return self.now


class Detector:
    def is_throttling_error(self, throttled=False, **kwargs):
        return throttled


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    clock = ScriptedClock(script["start"])
    limiter = adaptive.ClientRateLimiter(
        rate_adjustor=throttling.CubicCalculator(starting_max_rate=0, start_time=clock.now),
        rate_clocker=adaptive.RateClocker(clock),
        token_bucket=bucket.TokenBucket(max_rate=1, clock=clock),
        throttling_detector=Detector(),
        clock=clock,
    )
    out = []
    for t, throttled in script["events"]:
        clock.now = t
        limiter.on_receiving_response(throttled=throttled)
        out.append([limiter._token_bucket.max_rate, limiter._rate_clocker.measured_rate,
                    limiter._enabled])
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
