import pickle

import pytest

from vorq.utils import load_sample


@pytest.mark.parametrize("name", ["../outside", "../outside.pkl", "sub/../../outside", "", "."])
def test_names_that_lead_outside_the_sample_folder_are_refused(sample_folder, name):
    (sample_folder.parent / "outside.pkl").write_bytes(pickle.dumps("not a sample", protocol=4))
    (sample_folder / "sub").mkdir()
    with pytest.raises(ValueError, match="leads outside the sample data folder"):
        load_sample(name)


def test_an_absolute_name_is_refused(sample_folder, tmp_path):
    target = tmp_path / "elsewhere.pkl"
    target.write_bytes(pickle.dumps("not a sample", protocol=4))
    with pytest.raises(ValueError, match="^The sample name '" + str(target) + "' leads outside"):
        load_sample(str(target))


def test_a_link_out_of_the_folder_is_refused(sample_folder, tmp_path):
    (tmp_path / "elsewhere.pkl").write_bytes(pickle.dumps("not a sample", protocol=4))
    (sample_folder / "linked.pkl").symlink_to(tmp_path / "elsewhere.pkl")
    with pytest.raises(ValueError):
        load_sample("linked")


def test_names_below_the_folder_still_load(sample_folder):
    (sample_folder / "sub").mkdir()
    (sample_folder / "sub" / "inner.pkl").write_bytes(pickle.dumps("inner", protocol=4))
    assert load_sample("sub/../sub/inner") == "inner"
