from helpers.registries import frame_like, restore_registries  # noqa: F401 - fixtures of this area
