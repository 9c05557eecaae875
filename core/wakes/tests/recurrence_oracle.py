#!/usr/bin/env python3
"""Writes data/recurrence_oracle.json: the repeat-day rules and derived wake ids worked out
independently of the C++ code, straight from the rules as written, for random cadences, task ids,
seeds and days. Run it again (same seed) to regenerate the fixture."""

import datetime
import json
import os
import random

PRIME = 16777619
BASIS = 2166136261
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
LIMIT = 400


def parse_day(text):
    if not isinstance(text, str) or len(text) != 10 or text[4] != "-" or text[7] != "-":
        return None
    digits = text[0:4] + text[5:7] + text[8:10]
    if any(c not in "0123456789" for c in digits):
        return None
    try:
        return datetime.date(int(text[0:4]), int(text[5:7]), int(text[8:10]))
    except ValueError:
        return None


def write_day(d):
    return "%04d-%02d-%02d" % (d.year, d.month, d.day)


def add_days(day, n):
    d = parse_day(day)
    if d is None:
        return day
    try:
        return write_day(d + datetime.timedelta(days=n))
    except OverflowError:
        return day


def days_between(a, b):
    da, db = parse_day(a), parse_day(b)
    if da is None or db is None:
        return 0
    return (db - da).days


def day_of_week(day):
    d = parse_day(day)
    return 0 if d is None else d.isoweekday() % 7


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [data[i] | (data[i + 1] << 8) for i in range(0, len(data), 2)]


def fnv_low(text, h=BASIS):
    for u in utf16_units(text):
        h = ((h ^ (u & 0xFF)) * PRIME) % 2**32
    return h


def fnv_whole(text, h=BASIS):
    for u in utf16_units(text):
        h = ((h ^ u) * PRIME) % 2**32
    return h


def step(c):
    n = c.get("n")
    return n if n is not None and n >= 2 else 1


def qualifies(c, day):
    kind = c["kind"]
    if kind in ("daily", "random"):
        return True
    if kind == "every_n_days":
        anchor = c.get("anchor_on")
        if anchor is None or parse_day(anchor) is None:
            return False
        d = days_between(anchor, day)
        return d >= 0 and d % step(c) == 0
    if kind == "days_of_week":
        return day_of_week(day) in c.get("days", [])
    return False


def next_fire(c, after, limit=LIMIT):
    if c["kind"] == "random":
        return None
    for i in range(1, limit + 1):
        candidate = add_days(after, i)
        if qualifies(c, candidate):
            return candidate
    return None


def next_repeat(c, task_id, after, limit=LIMIT):
    if c["kind"] != "random":
        found = next_fire(c, after, limit)
        return found if found is not None else add_days(after, 1)
    chance = c.get("chance")
    threshold = 1 if chance is None or chance < 1 else min(chance, 99)
    for i in range(1, limit + 1):
        candidate = add_days(after, i)
        if fnv_low(task_id + ":" + candidate) % 100 < threshold:
            return candidate
    return add_days(after, 1)


def rolls_on(task_id, day, chance):
    return fnv_low(task_id + ":" + day) % 100 < max(chance, 0)


def derived_wake_id(task_id, seed):
    head = task_id[:10]
    if len(task_id) >= 10 and head[0] in "01234567" and all(ch in ALPHABET for ch in head):
        time_part = head
    else:
        time_part = "01M0000000"
    base = task_id + ":" + seed
    h = fnv_whole(base)
    out = time_part
    for i in range(16):
        if i % 6 == 0:
            h = fnv_whole(base + ":" + str(i), h)
        out += ALPHABET[h % 32]
        h >>= 5
    return out


NON_ASCII = ["é", "€", "😀", "日本", "Ω", "ß", "\uFF5E", "👍🏽"]


def random_text(rng, min_len=1, max_len=14):
    parts = []
    for _ in range(rng.randint(min_len, max_len)):
        if rng.random() < 0.15:
            parts.append(rng.choice(NON_ASCII))
        else:
            parts.append(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHJKMNPQRSTVWXYZ0123456789-_:"))
    return "".join(parts)


def random_day(rng):
    start = datetime.date(1900, 1, 1).toordinal()
    end = datetime.date(2100, 12, 31).toordinal()
    return write_day(datetime.date.fromordinal(rng.randint(start, end)))


def random_cadence(rng):
    c = {"kind": rng.choice(["daily", "every_n_days", "days_of_week", "random", "unknown"])}
    if rng.random() < 0.7:
        c["n"] = rng.randint(0, 5)
    if rng.random() < 0.75:
        # An anchor near the days of the case, so that "every_n_days" fires within the window.
        c["anchor_on"] = "anchor"
    if rng.random() < 0.8:
        c["days"] = [rng.randint(-2, 8) for _ in range(rng.randint(0, 6))]
    if rng.random() < 0.8:
        c["chance"] = rng.randint(-5, 150)
    return c


def main():
    rng = random.Random(20260313)
    cases = []
    for _ in range(400):
        c = random_cadence(rng)
        after = random_day(rng) if rng.random() < 0.95 else rng.choice(["2024-02-30", "2024-1-05", "x", ""])
        if c.get("anchor_on") == "anchor":
            roll = rng.random()
            if roll < 0.8:
                base = after if parse_day(after) else random_day(rng)
                c["anchor_on"] = add_days(base, rng.randint(-30, 30))
            elif roll < 0.9:
                c["anchor_on"] = random_day(rng)
            else:
                c["anchor_on"] = "2023-02-29"
        day = add_days(after, rng.randint(-10, 40)) if parse_day(after) else random_day(rng)
        if rng.random() < 0.1:
            task_id = rng.choice(NON_ASCII) + random_text(rng)
        else:
            task_id = random_text(rng)
        chance = c.get("chance", rng.randint(-5, 150))
        cases.append({
            "cadence": c,
            "task_id": task_id,
            "after": after,
            "day": day,
            "chance": chance,
            "next_repeat": next_repeat(c, task_id, after),
            "next_fire": next_fire(c, after),
            "qualifies": qualifies(c, day),
            "rolls": rolls_on(task_id, day, chance),
        })
    ids = []
    for _ in range(150):
        roll = rng.random()
        if roll < 0.4:
            task_id = rng.choice("01234567") + "".join(rng.choice(ALPHABET) for _ in range(9)) + random_text(rng, 0, 16)
        elif roll < 0.5:
            task_id = rng.choice("01234567") + "".join(rng.choice(ALPHABET) for _ in range(9))
        else:
            task_id = random_text(rng, 0, 30)
        seed = rng.choice(["snooze:" + random_day(rng), random_text(rng, 0, 12)])
        ids.append({"task_id": task_id, "seed": seed, "id": derived_wake_id(task_id, seed)})
    out = {"limit_days": LIMIT, "recurrence": cases, "derived_ids": ids}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "recurrence_oracle.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
