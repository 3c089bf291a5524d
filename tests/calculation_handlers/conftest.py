from helpers.registries import frame_like, frame_like_child, restore_registries  # noqa: F401 - fixtures of this area
