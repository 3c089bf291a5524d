# The ready-made pipelines and reusable steps, offered under one name. Each pipeline or step module
# adds its import here and its names to __all__ (kept sorted without regard to case) as it is written.

__all__ = []
