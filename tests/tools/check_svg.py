"""Parses an SVG file as XML and prints its root tag and its number of node lanes."""
import sys
import xml.etree.ElementTree as ElementTree

root = ElementTree.parse(sys.argv[1]).getroot()
print(root.tag)
print(len(root.findall(".//{http://www.w3.org/2000/svg}g[@class='lane']")))
