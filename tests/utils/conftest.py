import pytest

from vorq import utils


@pytest.fixture
def sample_folder(tmp_path, monkeypatch):
    """A private sample folder that `load_sample` reads instead of the package's own."""
    folder = tmp_path / "sample_data"
    folder.mkdir()
    monkeypatch.setattr(utils, "_get_sample_data_path", lambda folder_name="sample_data": folder)
    return folder
