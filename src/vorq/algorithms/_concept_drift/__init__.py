"""The private helpers of the concept-drift tree (`vorq.algorithms.concept_drift_decision_tree`, their
one importer in the package): the class-drift side scores of the C++ core, the tree's columns as the
node search reads them, the code tables a node's children take from it, and the growth of a tree's
nodes. They build on the family's shared modules (`abstract_decision_tree`, `_node_codes`) and
never import the tree's module.
"""
