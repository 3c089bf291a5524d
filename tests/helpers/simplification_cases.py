"""Rule texts and their simplification, shared by the tests of both engines."""

# Raw rule texts and their simplification, over the features age and income (continuous) and
# color, size and home owner (categorical), the known categories of color being red, green and
# blue, of size 1, 2 and 3, of home owner yes and no: the same in both engines.
SIMPLIFICATIONS = [
    (
        '`age` <= 45.5 and `size` != 1 and `color` != "red" and `age` > 20.0 and `size` != 2 '
        'and `color` != "blue" and `age` <= 30.25',
        '20.0 < `age` <= 30.25 and not `color` in ["blue", "red"] and `size` == 3',
    ),
    (
        '`income` > 1000 and `home owner` == "yes" and `color` != "red" and `color` == "green"',
        '`color`  == "green" and `home owner`  == "yes" and `income` > 1000.0',
    ),
    ("", ""),
    ('`nowhere` == 1 and `age` <= 3', "`age` <= 3.0"),
    ("`size` != 1 and `size` != 2 and `size` != 3", "`size` in []"),
    ('`color` != "red"', '`color` != "red"'),
    ("`age` > 1e-05 and `age` <= 1e16 and `age` > 0.00001", "1e-05 < `age` <= 1e+16"),
    ('`color` != "dark and light" and `color` != "red"', 'not `color` in ["dark and light", "red"]'),
    ('`home owner` == "no" and `home` == "x"', '`home owner`  == "no"'),
    # The right side of a split where ages are missing holds them: it stays negated until a bound
    # that a missing age fails joins it.
    ("not `age` <= 30.0", "not `age` <= 30.0"),
    ('not `age` <= 20.0 and `color` != "red" and not `age` <= 25.5', 'not `age` <= 25.5 and `color` != "red"'),
    ("not `age` <= 20.0 and `age` <= 45.5", "20.0 < `age` <= 45.5"),
    ("`age` > 30.0 and not `age` <= 20.0 and not `age` <= 40.0", "`age` > 40.0"),
]
