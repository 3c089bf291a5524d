import importlib.util
import pickle
import sys
import types
from pathlib import Path

import pandas as pd
import pytest

import vorq
from vorq import utils
from vorq.utils import _get_sample_data_path, load_obj, load_sample, save_obj
from vorq._object_codes import holds_objects

REPO = Path(__file__).resolve().parents[2]
SAMPLES = ("loan_applications", "loan_applications_shifted")


def write_samples(folder, pkl=None, csv=None, name="abc"):
    if pkl is not None:
        (folder / f"{name}.pkl").write_bytes(pickle.dumps(pkl, protocol=4))
    if csv is not None:
        (folder / f"{name}.csv").write_text(csv)


def test_pickle_wins_over_csv(sample_folder):
    write_samples(sample_folder, pkl={"from": "pickle"}, csv="a,b\n1,2\n")
    assert load_sample("abc") == {"from": "pickle"}
    pd.testing.assert_frame_equal(load_sample("abc.csv"), pd.DataFrame({"a": [1], "b": [2]}))


def test_names_with_and_without_suffix(sample_folder):
    write_samples(sample_folder, csv="a,b\n1,x\n3,y\n")
    pd.testing.assert_frame_equal(load_sample("abc"), load_sample("abc.csv"))
    write_samples(sample_folder, pkl=[1, 2], name="only")
    assert load_sample("only.pkl") == [1, 2]
    (sample_folder / "sub").mkdir()
    write_samples(sample_folder / "sub", pkl="nested")
    assert load_sample("sub/abc") == "nested"


def test_missing_sample_names_its_path_and_the_samples_there_are(sample_folder):
    write_samples(sample_folder, pkl=1, name="b_sample")
    write_samples(sample_folder, csv="a\n1\n", name="a_sample")
    with pytest.raises(FileNotFoundError) as raised:
        load_sample("nothing")
    assert raised.value.filename == str(sample_folder / "nothing")
    assert raised.value.strerror == "No sample of that name; the samples are 'a_sample', 'b_sample'"


def test_other_suffix_hands_back_the_closed_file(sample_folder):
    (sample_folder / "notes.txt").write_text("hello")
    result = load_sample("notes.txt")
    assert result.name == str(sample_folder / "notes.txt") and result.closed


def test_unreadable_pickle_raises(sample_folder):
    (sample_folder / "broken.pkl").write_bytes(b"not a pickle")
    with pytest.raises(pickle.UnpicklingError):
        load_sample("broken")


def test_sample_data_path(monkeypatch):
    package_folder = Path(vorq.__file__).parent
    assert _get_sample_data_path() == _get_sample_data_path("sample_data") == package_folder / "sample_data"
    assert _get_sample_data_path("db/migrations") == package_folder / "db" / "migrations"
    single_file = types.ModuleType("vorq")
    single_file.__file__ = "/opt/site/vorq.so"
    monkeypatch.setitem(sys.modules, "vorq", single_file)
    assert _get_sample_data_path() == Path("/opt/site/vorq/sample_data")
    monkeypatch.delitem(sys.modules, "vorq")
    with pytest.raises(KeyError):
        _get_sample_data_path()


def test_object_files_round_trip(tmp_path, monkeypatch):
    folder = tmp_path / "out"
    folder.mkdir()
    save_obj({"model": [1, 2]}, "m1", str(folder) + "/")
    assert (folder / "m1.pkl").exists()
    assert load_obj("m1", folder) == {"model": [1, 2]}
    save_obj("replaced", "m1", str(folder) + "/")
    assert load_obj("m1", folder) == "replaced"
    monkeypatch.chdir(tmp_path)
    save_obj(3, "here", "")
    save_obj(4, "m2", "out")  # plain concatenation: no separator
    assert load_obj("here", Path(".")) == 3 and load_obj("outm2", tmp_path) == 4


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda tmp: save_obj(1, "m", tmp), TypeError),
        (lambda tmp: load_obj("m", str(tmp)), TypeError),
        (lambda tmp: save_obj(1, "m", str(tmp / "missing") + "/"), FileNotFoundError),
        (lambda tmp: load_obj("absent", tmp), FileNotFoundError),
    ],
)
def test_object_file_failures(tmp_path, call, error):
    with pytest.raises(error):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []


@pytest.fixture(scope="module")
def shipped():
    return {name: load_sample(name) for name in SAMPLES}


def test_shipped_samples_are_realistic(shipped):
    base, shifted = shipped["loan_applications"], shipped["loan_applications_shifted"]
    assert list(base.columns) == list(shifted.columns)
    assert len(base) >= 3000 and len(shifted) >= 2000
    for frame in (base, shifted):
        assert frame["applicant_id"].is_unique
        assert pd.to_datetime(frame["application_date"], format="%Y-%m-%d").notna().all()
        assert set(frame["approved"]) == {0, 1}
        assert set(frame["gender"]) == {"female", "male"}
        assert frame.notna().all().all()
        assert holds_objects(frame["region"].dtype) and frame["income"].dtype == float
        rates = frame.groupby("gender")["approved"].mean()
        assert rates["male"] - rates["female"] > 0.1, "the planted bias against the protected group"
    assert shifted["age"].mean() - base["age"].mean() > 5
    assert shifted["income"].mean() > base["income"].mean() * 1.1
    assert not set(base["applicant_id"]) & set(shifted["applicant_id"])


def test_shipped_samples_are_small_package_data():
    for name in SAMPLES:
        path = REPO / "src" / "vorq" / "sample_data" / f"{name}.csv"
        assert path.stat().st_size < 1_000_000


def test_generator_reproduces_the_shipped_files(monkeypatch):
    spec = importlib.util.spec_from_file_location("make_sample_data", REPO / "tools" / "make_sample_data.py")
    generator = importlib.util.module_from_spec(spec)
    monkeypatch.setitem(sys.modules, "make_sample_data", generator)  # its records look their module up
    spec.loader.exec_module(generator)
    for file_name, text in generator.sample_texts().items():
        assert (utils._get_sample_data_path() / file_name).read_bytes() == text.encode("utf-8"), file_name
