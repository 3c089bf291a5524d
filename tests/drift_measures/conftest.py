from helpers.registries import restore_registries  # noqa: F401 - fixtures of this area
