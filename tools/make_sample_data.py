"""Writes the synthetic sample datasets shipped in src/vorq/sample_data/.

Two CSV files of loan applications, drawn from seeded NumPy generators so that every run
writes the same bytes:

- loan_applications.csv: 5,000 applications of 2023. The target `approved` follows the
  applicant's credit score, income, debt-to-income ratio, loan purpose and employment, and
  carries a planted bias: at equal merit, applicants whose `gender` is "female" are approved
  less often (the protected attribute, privileged value "male").
- loan_applications_shifted.csv: 3,000 applications of 2024 from a shifted population: older
  applicants with higher incomes and lower credit scores, another region and purpose mix,
  and a changed weight of the debt-to-income ratio (concept drift), for the drift scans.

Run from the repository root: python3 tools/make_sample_data.py
"""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Tuple

import numpy as np
import pandas as pd

OUTPUT_FOLDER = Path(__file__).resolve().parent.parent / "src" / "vorq" / "sample_data"

REGIONS = ("north", "south", "east", "west")
HOME_OWNERSHIP = ("rent", "mortgage", "own")
PURPOSES = ("car", "home_improvement", "education", "debt_consolidation", "business")
# Log-odds added to approval per purpose, in the order of PURPOSES.
PURPOSE_EFFECT = (0.3, 0.2, -0.1, -0.3, -0.5)


@dataclass(frozen=True)
class Population:
    seed: int
    rows: int
    first_id: int
    year: int
    age_mean: float
    income_scale: float
    credit_mean: float
    region_shares: Tuple[float, ...]
    purpose_shares: Tuple[float, ...]
    dti_weight: float
    female_penalty: float


BASE = Population(
    seed=20240517,
    rows=5000,
    first_id=100001,
    year=2023,
    age_mean=40.0,
    income_scale=1.0,
    credit_mean=660.0,
    region_shares=(0.30, 0.25, 0.25, 0.20),
    purpose_shares=(0.25, 0.20, 0.15, 0.30, 0.10),
    dti_weight=-4.0,
    female_penalty=-0.9,
)

SHIFTED = Population(
    seed=20240518,
    rows=3000,
    first_id=200001,
    year=2024,
    age_mean=47.0,
    income_scale=1.15,
    credit_mean=635.0,
    region_shares=(0.15, 0.35, 0.20, 0.30),
    purpose_shares=(0.15, 0.25, 0.10, 0.30, 0.20),
    dti_weight=-6.0,
    female_penalty=-0.9,
)


def make_population(population: Population) -> pd.DataFrame:
    """One table of applications drawn from `population`."""
    rng = np.random.default_rng(population.seed)
    n = population.rows

    age = np.clip(np.rint(rng.normal(population.age_mean, 11.0, n)), 18, 80).astype(np.int64)
    gender = np.where(rng.random(n) < 0.48, "female", "male")
    region = rng.choice(REGIONS, size=n, p=population.region_shares)
    purpose_index = rng.choice(len(PURPOSES), size=n, p=population.purpose_shares)
    purpose = np.asarray(PURPOSES)[purpose_index]

    employment_years = np.minimum(
        np.maximum(age - 18 - rng.integers(0, 8, n), 0), rng.integers(0, 41, n)
    ).astype(np.int64)
    # Older applicants own their home more often.
    own_score = (age - 40) / 12.0 + rng.normal(0.0, 1.0, n)
    home_ownership = np.asarray(HOME_OWNERSHIP)[np.digitize(own_score, [-0.3, 1.0])]

    income = population.income_scale * np.exp(
        rng.normal(np.log(38.0) + 0.012 * employment_years + 0.004 * (age - 40), 0.45, n)
    )
    credit_score = np.clip(
        np.rint(rng.normal(population.credit_mean + 2.5 * employment_years - 40, 60.0, n)), 300, 850
    ).astype(np.int64)
    loan_amount = income * rng.uniform(0.1, 0.9, n) * np.where(purpose == "home_improvement", 1.5, 1.0)
    debt_to_income = np.clip(rng.beta(2.0, 5.0, n) + 0.15 * loan_amount / income, 0.0, 1.5)

    logit = (
        0.4
        + 0.015 * (credit_score - 650)
        + 0.9 * np.log(income / 40.0)
        + population.dti_weight * (debt_to_income - 0.35)
        + np.asarray(PURPOSE_EFFECT)[purpose_index]
        + 0.02 * employment_years
        + np.where(gender == "female", population.female_penalty, 0.0)
    )
    approved = (rng.random(n) < 1.0 / (1.0 + np.exp(-logit))).astype(np.int64)

    day = rng.integers(0, 365, n)
    application_date = pd.Timestamp(population.year, 1, 1) + pd.to_timedelta(np.sort(day), unit="D")

    return pd.DataFrame(
        {
            "applicant_id": np.arange(population.first_id, population.first_id + n, dtype=np.int64),
            "application_date": application_date.strftime("%Y-%m-%d"),
            "age": age,
            "gender": gender,
            "region": region,
            "home_ownership": home_ownership,
            "employment_years": employment_years,
            "income": np.round(income, 2),
            "credit_score": credit_score,
            "loan_purpose": purpose,
            "loan_amount": np.round(loan_amount, 2),
            "debt_to_income": np.round(debt_to_income, 3),
            "approved": approved,
        }
    )


def sample_texts() -> Dict[str, str]:
    """The CSV text of each sample file, keyed by file name."""
    return {
        "loan_applications.csv": make_population(BASE).to_csv(index=False, lineterminator="\n"),
        "loan_applications_shifted.csv": make_population(SHIFTED).to_csv(index=False, lineterminator="\n"),
    }


def main() -> None:
    OUTPUT_FOLDER.mkdir(parents=True, exist_ok=True)
    for name, text in sample_texts().items():
        target = OUTPUT_FOLDER / name
        target.write_bytes(text.encode("utf-8"))
        print(f"{target}: {len(text.encode('utf-8'))} bytes")


if __name__ == "__main__":
    main()
