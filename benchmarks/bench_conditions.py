"""Rule-text evaluation against pandas query: a three-clause rule over 1,000,000 rows.

Both select the same rows of the same frame; prints `name: ratio` lines (pandas time / ours),
so a ratio above 1 means the rule-text parser is faster."""

import numpy as np
import pandas as pd

from _timing import best_time
from vorq.rule_text import evaluate

ROWS = 1_000_000
RULE = '`age` > 30.5 and not `city` == "New York" and `home owner` == True'


def main():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(
        {
            "age": rng.uniform(18, 90, ROWS).round(1),
            "city": rng.choice(["Paris", "New York", "Oslo", "Scandinavia"], ROWS).astype(object),
            "home owner": rng.random(ROWS) < 0.6,
            "income": rng.normal(50_000, 15_000, ROWS),
        }
    )
    ours = frame[evaluate(frame, RULE)]
    theirs = frame.query(RULE)
    assert ours.index.equals(theirs.index)
    ours_time = best_time(lambda: frame[evaluate(frame, RULE)], 5)
    pandas_time = best_time(lambda: frame.query(RULE), 5)
    print(f"rows: {ROWS}")
    print(f"parser seconds: {ours_time:.4f}")
    print(f"pandas query seconds: {pandas_time:.4f}")
    print(f"conditions_three_clauses_1m: {pandas_time / ours_time:.2f}")
    # The masks alone, without the row selection that both sides share.
    mask_time = best_time(lambda: evaluate(frame, RULE), 5)
    eval_time = best_time(lambda: frame.eval(RULE), 5)
    print(f"conditions_three_clauses_1m_masks: {eval_time / mask_time:.2f}")
    categorical = frame.assign(city=frame["city"].astype("category"))
    ours_time = best_time(lambda: categorical[evaluate(categorical, RULE)], 5)
    pandas_time = best_time(lambda: categorical.query(RULE), 5)
    print(f"conditions_three_clauses_1m_categorical: {pandas_time / ours_time:.2f}")


if __name__ == "__main__":
    main()
