#!/usr/bin/env python3
"""Offsets and wall-time instants from Python's zoneinfo over the installed zone database.

Prints one line per case:
  offset ZONE INSTANT_MS OFFSET_MS
  wall ZONE LOCAL_MS INSTANT_MS      (LOCAL_MS: the wall time as milliseconds since 1970 on the local clock;
                                      fold 0, so a repeated time is its first occurrence and a skipped one
                                      reads with the offset before the change)
"""
import random
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = [
    "America/Mexico_City", "America/Ciudad_Juarez", "America/Nuuk", "Africa/Cairo", "Asia/Almaty",
    "Pacific/Apia", "Australia/Lord_Howe", "Asia/Kathmandu", "America/St_Johns", "America/Asuncion",
    "Pacific/Fiji", "Asia/Gaza", "America/New_York", "Europe/London", "Pacific/Kiritimati",
]
EPOCH = datetime(1970, 1, 1)
START = int(datetime(1980, 1, 1, tzinfo=timezone.utc).timestamp())
END = int(datetime(2030, 12, 31, tzinfo=timezone.utc).timestamp())


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 7)
    per_zone = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    out = []
    for name in ZONES:
        zone = ZoneInfo(name)
        for _ in range(per_zone):
            t = rng.randrange(START, END)
            offset = datetime.fromtimestamp(t, tz=zone).utcoffset()
            out.append(f"offset {name} {t * 1000} {int(offset.total_seconds()) * 1000}")
        # Instants right at and around each transition the zone has in the range.
        def off(t):
            return datetime.fromtimestamp(t, tz=zone).utcoffset()

        previous = None
        for day in range(START, END, 86400):
            offset = off(day)
            if previous is not None and offset != previous:
                # The first second of the new offset, found by halving the day.
                low, high = day - 86400, day
                while high - low > 1:
                    middle = (low + high) // 2
                    if off(middle) == previous:
                        low = middle
                    else:
                        high = middle
                t = high
                for probe in (t - 3600, t - 1, t):
                    o = datetime.fromtimestamp(probe, tz=zone).utcoffset()
                    out.append(f"offset {name} {probe * 1000} {int(o.total_seconds()) * 1000}")
                # Wall times inside and around the change, where gaps and repeats are.
                local = datetime.fromtimestamp(t, tz=zone).replace(tzinfo=None)
                for minutes in (-90, -60, -30, -1, 0, 1, 30, 59, 60, 90):
                    wall = (local + timedelta(minutes=minutes)).replace(second=0)
                    out.append(wall_line(name, zone, wall))
            previous = offset
        for _ in range(per_zone):
            t = rng.randrange(START, END)
            wall = datetime.utcfromtimestamp(t).replace(second=0)
            out.append(wall_line(name, zone, wall))
    print("\n".join(out))


def wall_line(name, zone, wall):
    local_ms = int((wall - EPOCH) / timedelta(milliseconds=1))
    instant = int(wall.replace(tzinfo=zone, fold=0).timestamp() * 1000)
    return f"wall {name} {local_ms} {instant}"


if __name__ == "__main__":
    main()
