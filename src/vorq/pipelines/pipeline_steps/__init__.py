"""Steps shared by several pipelines, and what turns a root-cause tree's findings into results."""
