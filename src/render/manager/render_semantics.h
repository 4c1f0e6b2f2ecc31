#pragma once
// The semantic tables of the pass records: each known effect-parameter semantic maps to a
// setter that copies its value from the frame data, the node being drawn or its subset's
// materials. Built once while the effects are made.
#include <string>

#include "render/manager/render_pass.h"

enum class SemanticFrequency { PerPass, PerObject, PerSubset };

void BuildSemanticTables();
// The setter of a semantic in one table, null when the table does not hold it.
RenderSetter FindSemanticSetter(SemanticFrequency table, const std::string& semantic);
// The material texture setter a semantic selects by its first letter and the digit at that
// letter's position (AmbientTexture0, BumpTexture0, DiffuseTexture0, EmissiveTexture0,
// SpecularTexture0 and their digits 0-3); null for any other.
RenderSetter FindMaterialTextureSetter(const char* semantic);

// Stream setters by vertex-data kind.
enum RenderStreamKind { kStreamPosition, kStreamNormal, kStreamBlend, kStreamTexCoord0, kStreamTexCoord1,
                        kStreamColour0, kStreamColour1 };
RenderSetter StreamSetter(RenderStreamKind kind);
